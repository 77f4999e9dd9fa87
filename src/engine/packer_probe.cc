#include "engine/packer_probe.h"

#include <algorithm>
#include <cstring>

namespace slowtick {
namespace {

// Offsets of the EXE header's fields.
constexpr std::size_t HeaderParagraphs = 0x08;
constexpr std::size_t EntryIp = 0x14;
constexpr std::size_t EntryCs = 0x16;
// The header's fields that locate the other places end here.
constexpr std::size_t FieldsEnd = 0x18;
// The smallest header that holds all of its 28 bytes of fields, in 16-byte
// paragraphs. Every place computed from a header at least this long lies
// past FieldsEnd, so it is met only after the fields have been read.
constexpr std::uint16_t MinHeaderParagraphs = 2;

/// A signature at a fixed file offset in the first bytes.
struct HeaderMark {
  std::size_t at;
  std::string_view text;
  std::string_view packer;
};

constexpr HeaderMark HeaderMarks[] = {
    // LZEXE 0.90 and 0.91 put their version into the header's free bytes.
    {0x1C, "LZ09", "LZEXE"},
    {0x1C, "LZ91", "LZEXE"},
    // PKLITE's copyright text follows its version word.
    {0x1E, "PKLITE", "PKLITE"},
    {0x1E, "PKlite", "PKLITE"},
    // DIET 1.44 and later put their name into the header's free bytes.
    {0x1C, "diet", "DIET"},
};

// DIET 1.02b to 1.45f mark the header's checksum field and begin their
// compressed data with "dlz", at a place that depends on the version.
constexpr std::size_t DietMarkAt = 0x12;
constexpr std::string_view DietMark = "\x9D\x89";
constexpr std::size_t DietDataAt[] = {87, 107, 108};
constexpr std::string_view DietData = "dlz";

// EXEPACK's header lies at the start of the entry segment, is 16 or 18 bytes
// long, and ends with "RB"; the entry point follows it directly.
constexpr std::uint16_t ExepackEntries[] = {0x10, 0x12};
constexpr std::string_view ExepackMark = "RB";

// The DOS executable's own signature.
constexpr std::string_view ExeMark = "MZ";

// The names the probe gives.
constexpr std::string_view Diet = "DIET";
constexpr std::string_view Exepack = "EXEPACK";

// The magic of UPX's pack header, which its stub carries near its start.
constexpr std::string_view UpxMark = "UPX!";

bool SameByte(std::uint8_t byte, char text) { return byte == static_cast<std::uint8_t>(text); }

}  // namespace

template <std::size_t N>
void PackerProbe::Capture<N>::Take(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  const std::uint64_t lo = std::max(start_, offset);
  const std::uint64_t hi = std::min(start_ + N, offset + bytes.size());
  if (lo >= hi) return;
  std::memcpy(bytes_.data() + (lo - start_), bytes.data() + (lo - offset),
              static_cast<std::size_t>(hi - lo));
  size_ = std::max(size_, static_cast<std::size_t>(hi - start_));
}

template <std::size_t N>
bool PackerProbe::Capture<N>::Holds(std::size_t at, std::string_view text) const {
  if (at > size_ || text.size() > size_ - at) return false;
  const auto held = bytes().subspan(at, text.size());
  return std::equal(held.begin(), held.end(), text.begin(), SameByte);
}

template <std::size_t N>
bool PackerProbe::Capture<N>::Contains(std::string_view text) const {
  const auto held = bytes();
  return std::search(held.begin(), held.end(), text.begin(), text.end(), SameByte) != held.end();
}

void PackerProbe::Take(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  head_.Take(offset, bytes);
  if (!placed_ && head_.bytes().size() >= FieldsEnd) {
    placed_ = true;
    exe_ = head_.Holds(0, ExeMark) && HeaderWord(HeaderParagraphs) >= MinHeaderParagraphs;
    if (!exe_) return;
    const std::uint64_t image = std::uint64_t{HeaderWord(HeaderParagraphs)} * 16;
    const std::uint16_t ip = HeaderWord(EntryIp);
    exepack_entry_ = std::find(std::begin(ExepackEntries), std::end(ExepackEntries), ip) !=
                     std::end(ExepackEntries);
    if (exepack_entry_) {
      entry_.Place(image + std::uint64_t{HeaderWord(EntryCs)} * 16 + ip - ExepackMark.size());
    }
    stub_.Place(image);
  }
  if (exe_) {
    if (exepack_entry_) entry_.Take(offset, bytes);
    stub_.Take(offset, bytes);
  }
}

std::string_view PackerProbe::Packer() const {
  if (!exe_) return {};
  for (const HeaderMark& mark : HeaderMarks) {
    if (head_.Holds(mark.at, mark.text)) return mark.packer;
  }
  if (head_.Holds(DietMarkAt, DietMark) &&
      std::any_of(std::begin(DietDataAt), std::end(DietDataAt),
                  [this](std::size_t at) { return head_.Holds(at, DietData); })) {
    return Diet;
  }
  if (exepack_entry_ && entry_.Holds(0, ExepackMark)) return Exepack;
  if (stub_.Contains(UpxMark)) return UpxPacker;
  return {};
}

bool PackerProbe::Settled(std::uint64_t size) const {
  if (!placed_) return false;
  if (!exe_) return true;
  return size >=
         std::max({head_.end(), stub_.end(), exepack_entry_ ? entry_.end() : std::uint64_t{0}});
}

std::uint16_t PackerProbe::HeaderWord(std::size_t at) const {
  const auto bytes = head_.bytes();
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

}  // namespace slowtick
