// LZEXE 0.90, 0.91 and 0.91e. The load image starts with the compressed
// program; the stub's segment follows it and starts with a header of the
// original entry point, stack and sizes, and the stub keeps the relocation
// table in its own code segment, each version at its own place and in its
// own form. The version is told by the stub's code, as the probe tells it,
// since users overwrote the version text in the EXE header.
#include <algorithm>
#include <cstddef>

#include "engine/packer_probe.h"
#include "unpack/unpack_format.h"

namespace slowtick {
namespace {

// The words of the stub's header, from CS:0.
constexpr std::size_t RealIpAt = 0x00;
constexpr std::size_t RealCsAt = 0x02;
constexpr std::size_t RealSpAt = 0x04;
constexpr std::size_t RealSsAt = 0x06;
constexpr std::size_t CompressedParagraphsAt = 0x08;
// How far the stub moves the compressed program up before it unpacks it
// into the place it came from.
constexpr std::size_t GrowthParagraphsAt = 0x0A;
constexpr std::size_t StubBytesAt = 0x0C;
constexpr std::size_t StubHeaderSize = 0x0E;

// The paragraphs of stack that the stub asks for beyond its own bytes and the
// growth; the rest of the packed program's minimum is the original's.
constexpr std::uint32_t StubStackParagraphs = 9;

struct Version {
  LzexeStub stub;
  /// Where the stub's relocation table starts, from CS:0.
  std::size_t table_at;
  bool delta_table;
};

// 0.90 keeps a count and the offsets for each 64 KiB segment; 0.91 and
// 0.91e keep the distances from one relocation to the next, at one place.
constexpr Version Versions[] = {
    {LzexeStub::V090, 0x19D, false},
    {LzexeStub::V091, 0x158, true},
    {LzexeStub::V091e, 0x158, true},
};

/// The compressed program as LZEXE's stub reads it: flag bits from 16-bit
/// words, lowest first, the next word fetched as soon as the last bit of
/// the previous one is taken, and whole bytes in between.
class BitStream {
 public:
  explicit BitStream(std::span<const std::uint8_t> bytes) : bytes_(bytes) { Refill(); }

  bool Bit() {
    const bool bit = (bits_ & 1) != 0;
    if (--left_ == 0) {
      Refill();
    } else {
      bits_ = static_cast<std::uint16_t>(bits_ >> 1);
    }
    return bit;
  }

  std::uint8_t Byte() {
    if (pos_ >= bytes_.size()) {
      ended_ = true;
      return 0;
    }
    return bytes_[pos_++];
  }

  /// True once a read went past the end: the stream ended early.
  bool ended() const { return ended_; }

 private:
  void Refill() {
    const std::uint8_t low = Byte();
    bits_ = static_cast<std::uint16_t>(low | Byte() << 8);
    left_ = 16;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  std::uint16_t bits_ = 0;
  int left_ = 0;
  bool ended_ = false;
};

/// Unpacks `stream` into `image`, which may grow to `allowed` bytes.
UnpackDamage Decompress(std::span<const std::uint8_t> stream, std::size_t allowed,
                        std::vector<std::uint8_t>& image) {
  BitStream in(stream);
  const auto room = [&](std::size_t more) {
    const std::size_t size = image.size() + more;
    if (size > allowed) return UnpackDamage::TooLarge;
    if (size > MaxUnpackedImage) return UnpackDamage::OverLimit;
    return UnpackDamage::None;
  };
  for (;;) {
    if (in.Bit()) {
      const std::uint8_t literal = in.Byte();
      if (in.ended()) return UnpackDamage::EndsEarly;
      if (const UnpackDamage damage = room(1); damage != UnpackDamage::None) return damage;
      image.push_back(literal);
      continue;
    }
    std::size_t distance;
    std::size_t length;
    if (!in.Bit()) {
      // A short reference: two bits of length, one byte of distance.
      const bool high = in.Bit();
      length = (high ? 2U : 0U) + (in.Bit() ? 1U : 0U) + 2;
      distance = 0x100 - std::size_t{in.Byte()};
    } else {
      // A long one: 13 bits of distance and 3 of length, or a length byte
      // of its own, whose values 0 and 1 mark the end and a segment change.
      const std::uint8_t low = in.Byte();
      const std::uint8_t high = in.Byte();
      distance = 0x2000 - (std::size_t{low} | std::size_t{high & 0xF8U} << 5);
      length = high & 0x07U;
      if (length == 0) {
        const std::uint8_t count = in.Byte();
        if (in.ended()) return UnpackDamage::EndsEarly;
        if (count == 0) return UnpackDamage::None;
        if (count == 1) continue;
        length = std::size_t{count} + 1;
      } else {
        length += 2;
      }
    }
    if (in.ended()) return UnpackDamage::EndsEarly;
    if (distance > image.size()) return UnpackDamage::BeforeStart;
    if (const UnpackDamage damage = room(length); damage != UnpackDamage::None) return damage;
    // Byte by byte: a reference may overlap the bytes it makes.
    for (std::size_t i = 0; i < length; ++i) image.push_back(image[image.size() - distance]);
  }
}

/// Reads the relocation table at `table` of the stub in either form.
UnpackDamage ReadTable(std::span<const std::uint8_t> table, bool delta,
                       std::vector<Relocation>& relocations) {
  std::size_t pos = 0;
  const auto take = [&](std::size_t n) {
    const bool fits = n <= table.size() - std::min(pos, table.size());
    pos += n;
    return fits;
  };
  if (!delta) {
    for (std::uint32_t segment = 0; segment < 0x10000; segment += 0x1000) {
      if (!take(2)) return UnpackDamage::EndsEarly;
      const std::uint16_t count = ReadWord(table, pos - 2);
      for (std::uint16_t i = 0; i < count; ++i) {
        if (!take(2)) return UnpackDamage::EndsEarly;
        relocations.push_back({ReadWord(table, pos - 2), static_cast<std::uint16_t>(segment)});
      }
    }
    return UnpackDamage::None;
  }
  // Each distance is a byte, or a zero byte and a word; a zero word moves
  // on by FFFh paragraphs and a word of 1 ends the table.
  std::uint32_t address = 0;
  for (;;) {
    if (!take(1)) return UnpackDamage::EndsEarly;
    std::uint32_t distance = table[pos - 1];
    if (distance == 0) {
      if (!take(2)) return UnpackDamage::EndsEarly;
      distance = ReadWord(table, pos - 2);
      if (distance == 0) {
        address += 0xFFF * Paragraph;
        continue;
      }
      if (distance == 1) return UnpackDamage::None;
    }
    address += distance;
    if (address >= MaxUnpackedImage) return UnpackDamage::RelocationOutside;
    relocations.push_back({static_cast<std::uint16_t>(address % Paragraph),
                           static_cast<std::uint16_t>(address / Paragraph)});
  }
}

std::uint16_t Less(std::uint16_t value, std::uint32_t amount) {
  return static_cast<std::uint16_t>(value > amount ? value - amount : 0);
}

}  // namespace

UnpackResult UnpackLzexe(std::span<const std::uint8_t> packed) {
  UnpackResult result;
  const auto fail = [&result](UnpackDamage damage) {
    result.damage = damage;
    return result;
  };
  const auto header = ReadMzHeader(packed);
  if (!header) return fail(UnpackDamage::NoPackerHeader);
  const std::size_t entry = std::min<std::size_t>(
      header->ImageStart() + exe_header::EntryOffset(header->cs, header->ip), packed.size());
  const auto code = packed.subspan(entry, std::min(EntryCodeSize, packed.size() - entry));
  const LzexeStub stub_code = FindLzexeStub(code, header->ip);
  const Version* version = nullptr;
  for (const Version& candidate : Versions) {
    if (candidate.stub == stub_code) version = &candidate;
  }
  if (version == nullptr) return fail(UnpackDamage::NoPackerHeader);
  const std::size_t start = header->ImageStart();
  const std::size_t end = std::max<std::size_t>(header->LoadEnd(), start);
  if (end > packed.size()) return fail(UnpackDamage::EndsEarly);
  const auto image = packed.subspan(start, end - start);
  const std::size_t stub_at = std::size_t{header->cs} * Paragraph;
  if (stub_at + StubHeaderSize > image.size()) return fail(UnpackDamage::NoPackerHeader);
  const auto stub = image.subspan(stub_at);

  const std::uint32_t growth = ReadWord(stub, GrowthParagraphsAt);
  const std::size_t allowed =
      (std::size_t{ReadWord(stub, CompressedParagraphsAt)} + growth) * Paragraph;
  DosProgram& program = result.program;
  if (const UnpackDamage damage = Decompress(image.first(stub_at), allowed, program.image);
      damage != UnpackDamage::None) {
    return fail(damage);
  }
  if (version->table_at > stub.size()) return fail(UnpackDamage::EndsEarly);
  if (const UnpackDamage damage =
          ReadTable(stub.subspan(version->table_at), version->delta_table, program.relocations);
      damage != UnpackDamage::None) {
    return fail(damage);
  }
  // The header counts its relocations in 16 bits.
  if (program.relocations.size() > 0xFFFF) return fail(UnpackDamage::TooLarge);
  for (const Relocation& relocation : program.relocations) {
    if (relocation.Address() + 2 > program.image.size()) {
      return fail(UnpackDamage::RelocationOutside);
    }
  }

  program.ip = ReadWord(stub, RealIpAt);
  program.cs = ReadWord(stub, RealCsAt);
  program.sp = ReadWord(stub, RealSpAt);
  program.ss = ReadWord(stub, RealSsAt);
  const std::uint32_t stub_paragraphs = (ReadWord(stub, StubBytesAt) + Paragraph - 1) / Paragraph;
  program.min_alloc = Less(header->min_alloc, growth + stub_paragraphs + StubStackParagraphs);
  program.max_alloc =
      header->max_alloc == 0xFFFF
          ? header->max_alloc
          : Less(header->max_alloc, std::uint32_t{header->min_alloc} - program.min_alloc);
  program.appended.assign(packed.begin() + static_cast<std::ptrdiff_t>(end), packed.end());
  return result;
}

}  // namespace slowtick
