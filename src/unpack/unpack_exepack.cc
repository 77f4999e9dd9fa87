// Microsoft EXEPACK. The load image starts with the packed program; the
// entry segment starts with EXEPACK's header, its stub and the relocation
// table. The stub unpacks the program in place, from its end backwards: each
// command, read backwards too, fills or copies a run and the lowest bit of
// the last one is set; what lies below the last run was stored as it is.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "unpack/unpack_format.h"

namespace slowtick {
namespace {

// The words of EXEPACK's header, from CS:0. The header is 16 or 18 bytes
// long, and the entry point follows it.
constexpr std::size_t RealIpAt = 0x00;
constexpr std::size_t RealCsAt = 0x02;
// Bytes of the header, the stub and the relocation table.
constexpr std::size_t ExepackSizeAt = 0x06;
constexpr std::size_t RealSpAt = 0x08;
constexpr std::size_t RealSsAt = 0x0A;
// The unpacked image, in paragraphs.
constexpr std::size_t DestParagraphsAt = 0x0C;
// In the 18-byte header only: one more than the paragraphs of padding
// between the packed data and the header.
constexpr std::size_t SkipParagraphsAt = 0x0E;
constexpr std::size_t ShortHeader = 0x10;
constexpr std::size_t LongHeader = 0x12;
constexpr std::string_view Signature = "RB";

// The stub ends with its error message, and the relocation table follows
// it: one count and its offsets for each of the 16 segments of 64 KiB.
constexpr std::string_view StubEnd = "Packed file is corrupt";
constexpr std::size_t TableSegments = 16;

// At most this many bytes of FFh pad the packed data to a paragraph.
constexpr std::size_t MaxPadding = 15;

constexpr std::uint8_t Fill = 0xB0;
constexpr std::uint8_t Copy = 0xB2;
constexpr std::uint8_t LastCommand = 0x01;

/// Runs the stub's loop over `buffer`, whose first `packed` bytes are the
/// packed data, into its first `unpacked` bytes.
UnpackDamage Decompress(std::vector<std::uint8_t>& buffer, std::size_t packed,
                        std::size_t unpacked) {
  std::size_t src = packed;
  for (std::size_t i = 0; i < MaxPadding && src > 0 && buffer[src - 1] == 0xFF; ++i) --src;
  std::size_t dst = unpacked;
  for (;;) {
    if (src < 3) return UnpackDamage::EndsEarly;
    const std::uint8_t command = buffer[src - 1];
    const std::size_t length = ReadWord(buffer, src - 3);
    src -= 3;
    const bool fill = (command & ~LastCommand) == Fill;
    if (!fill && (command & ~LastCommand) != Copy) return UnpackDamage::UnknownCommand;
    const std::size_t reads = fill ? 1 : length;
    if (reads > src) return UnpackDamage::EndsEarly;
    src -= reads;
    // The run may not reach below the packed bytes not yet read, or the
    // stub would overwrite them before it reads them.
    if (length > dst || dst - length < src) return UnpackDamage::TooLarge;
    dst -= length;
    if (fill) {
      std::memset(buffer.data() + dst, buffer[src], length);
    } else if (length > 0) {
      std::memmove(buffer.data() + dst, buffer.data() + src, length);
    }
    if ((command & LastCommand) != 0) return UnpackDamage::None;
  }
}

}  // namespace

UnpackResult UnpackExepack(std::span<const std::uint8_t> packed) {
  UnpackResult result;
  const auto fail = [&result](UnpackDamage damage) {
    result.damage = damage;
    return result;
  };
  const auto header = ReadMzHeader(packed);
  if (!header) return fail(UnpackDamage::NoPackerHeader);
  const std::size_t start = header->ImageStart();
  const std::size_t end = std::max<std::size_t>(header->LoadEnd(), start);
  if (end > packed.size()) return fail(UnpackDamage::EndsEarly);
  const auto image = packed.subspan(start, end - start);
  const std::size_t header_size = header->ip;
  const std::size_t at = std::size_t{header->cs} * Paragraph;
  if ((header_size != ShortHeader && header_size != LongHeader) ||
      at + header_size > image.size()) {
    return fail(UnpackDamage::NoPackerHeader);
  }
  const auto exepack = image.subspan(at);
  if (const auto mark = exepack.subspan(header_size - Signature.size(), Signature.size());
      !std::equal(mark.begin(), mark.end(), Signature.begin())) {
    return fail(UnpackDamage::NoPackerHeader);
  }
  const std::size_t exepack_size = ReadWord(exepack, ExepackSizeAt);
  if (exepack_size > exepack.size()) return fail(UnpackDamage::EndsEarly);
  const auto stub = exepack.subspan(header_size, std::max(exepack_size, header_size) - header_size);
  const auto message = std::search(stub.begin(), stub.end(), StubEnd.begin(), StubEnd.end());
  if (message == stub.end()) return fail(UnpackDamage::NoPackerHeader);

  DosProgram& program = result.program;
  std::span table = stub.subspan(static_cast<std::size_t>(message - stub.begin()) + StubEnd.size());
  for (std::uint32_t segment = 0; segment < TableSegments * 0x1000; segment += 0x1000) {
    if (table.size() < 2) return fail(UnpackDamage::EndsEarly);
    const std::size_t count = ReadWord(table, 0);
    if (table.size() < 2 + 2 * count) return fail(UnpackDamage::EndsEarly);
    for (std::size_t i = 0; i < count; ++i) {
      program.relocations.push_back(
          {ReadWord(table, 2 + 2 * i), static_cast<std::uint16_t>(segment)});
    }
    table = table.subspan(2 + 2 * count);
  }

  // The header counts its relocations in 16 bits.
  if (program.relocations.size() > 0xFFFF) return fail(UnpackDamage::TooLarge);

  const std::size_t skip = header_size == LongHeader ? ReadWord(exepack, SkipParagraphsAt) : 1;
  if (skip == 0 || (skip - 1) * Paragraph > at) return fail(UnpackDamage::NoPackerHeader);
  const std::size_t packed_size = at - (skip - 1) * Paragraph;
  // A 16-bit count of paragraphs: never more than MaxUnpackedImage.
  const std::size_t dest_paragraphs = ReadWord(exepack, DestParagraphsAt);
  program.image.assign(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(packed_size));
  program.image.resize(std::max(packed_size, dest_paragraphs * Paragraph));
  if (const UnpackDamage damage =
          Decompress(program.image, packed_size, dest_paragraphs * Paragraph);
      damage != UnpackDamage::None) {
    return fail(damage);
  }
  program.image.resize(dest_paragraphs * Paragraph);
  for (const Relocation& relocation : program.relocations) {
    if (relocation.Address() + 2 > program.image.size()) {
      return fail(UnpackDamage::RelocationOutside);
    }
  }

  program.ip = ReadWord(exepack, RealIpAt);
  program.cs = ReadWord(exepack, RealCsAt);
  program.sp = ReadWord(exepack, RealSpAt);
  program.ss = ReadWord(exepack, RealSsAt);
  // The packed program asks for all the memory that the original needs,
  // counted from the start of its image, and the stub's room above that.
  const std::uint32_t packed_paragraphs =
      static_cast<std::uint32_t>((image.size() + Paragraph - 1) / Paragraph);
  const auto beyond_image = [&](std::uint16_t alloc) {
    const std::uint32_t total = packed_paragraphs + alloc;
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(
        total > dest_paragraphs ? total - static_cast<std::uint32_t>(dest_paragraphs) : 0, 0xFFFF));
  };
  program.min_alloc = beyond_image(header->min_alloc);
  program.max_alloc =
      header->max_alloc == 0xFFFF ? header->max_alloc : beyond_image(header->max_alloc);
  program.appended.assign(packed.begin() + static_cast<std::ptrdiff_t>(end), packed.end());
  return result;
}

}  // namespace slowtick
