#include "engine/packer_probe.h"

#include <algorithm>
#include <cstring>

namespace slowtick {
namespace {

using namespace std::string_view_literals;

// The header's fields that locate the other places end here.
constexpr std::size_t FieldsEnd = exe_header::RelocationOffsetAt;
// The smallest header that holds all of its 28 bytes of fields, in 16-byte
// paragraphs. Every place computed from a header at least this long lies
// past FieldsEnd, so it is met only after the fields have been read.
constexpr std::uint16_t MinHeaderParagraphs = 2;

/// Bytes that stand `at` bytes into a span; the bytes between the pieces
/// of one pattern are an instruction's operands, which vary.
struct Piece {
  std::size_t at;
  std::string_view bytes;
};

// Every LZEXE stub begins by copying itself up by the growth, the sizes
// taken from its own header at CS:0:
//   push es; push cs; pop ds; mov cx,[000Ch]; mov si,cx; dec si;
//   mov di,si; mov bx,ds; add bx,[000Ah]; mov es,bx
constexpr std::string_view LzexeCopyUp =
    "\x06\x0E\x1F\x8B\x0E\x0C\x00\x8B\xF1\x4E\x89\xF7\x8C\xDB\x03\x1E\x0A\x00\x8E\xC3"sv;
// The stub's header ends where its code starts: 0.90's header is 16 bytes,
// that of 0.91 and 0.91e 14; 0.91e's code has one more byte before the
// copy.
constexpr std::uint16_t Lzexe090Entry = 0x10;
constexpr std::uint16_t Lzexe091Entry = 0x0E;

// PKLITE's stub begins by loading two words, `mov ax,imm; mov dx,imm`, then
// goes on with `mov bx,ds; add bx,ax; cmp` in 1.00 to 1.05 and with
// `add ax,0; cmp ax,[...]` in 1.12 to 1.15; 2.01 saves AX first.
constexpr Piece Pklite100[] = {{0, "\xB8"sv}, {3, "\xBA"sv}, {6, "\x8C\xDB\x03\xD8\x3B"sv}};
constexpr Piece Pklite112[] = {{0, "\xB8"sv}, {3, "\xBA"sv}, {6, "\x05\x00\x00\x3B\x06"sv}};
constexpr Piece Pklite201[] = {{0, "\x50\xB8"sv}, {4, "\xBA"sv}, {7, "\x05\x00\x00\x3B"sv}};
constexpr std::span<const Piece> PkliteStubs[] = {Pklite100, Pklite112, Pklite201};

// DIET 1.44 and later put their name into the header's free bytes.
constexpr std::string_view DietName = "diet";

// DIET 1.02b to 1.45f mark the header's checksum field and begin their
// compressed data with "dlz", at a place that depends on the version.
constexpr std::string_view DietMark = "\x9D\x89";
constexpr std::size_t DietDataAt[] = {87, 107, 108};
constexpr std::string_view DietData = "dlz";

// EXEPACK's header lies at the start of the entry segment, is 16 or 18 bytes
// long, and ends with "RB"; the entry point follows it directly.
constexpr std::uint16_t ExepackEntries[] = {0x10, 0x12};
constexpr std::string_view ExepackMark = "RB";

// The magic of UPX's pack header, which its stub carries near its start.
constexpr std::string_view UpxMark = "UPX!";

bool SameByte(std::uint8_t byte, char text) { return byte == static_cast<std::uint8_t>(text); }

// Plain loops here and below: the algorithms unroll into more code than the
// DOS program, which must fit 24 KiB, can spare, and the texts are short.
bool Begins(std::span<const std::uint8_t> code, std::size_t at, std::string_view bytes) {
  if (at > code.size() || bytes.size() > code.size() - at) return false;
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    if (!SameByte(code[at + k], bytes[k])) return false;
  }
  return true;
}

}  // namespace

LzexeStub FindLzexeStub(std::span<const std::uint8_t> code, std::uint16_t ip) {
  if (ip == Lzexe090Entry && Begins(code, 0, LzexeCopyUp)) return LzexeStub::V090;
  if (ip == Lzexe091Entry && Begins(code, 0, LzexeCopyUp)) return LzexeStub::V091;
  if (ip == Lzexe091Entry && Begins(code, 1, LzexeCopyUp)) return LzexeStub::V091e;
  return LzexeStub::None;
}

bool IsPkliteStub(std::span<const std::uint8_t> code) {
  for (const std::span<const Piece> stub : PkliteStubs) {
    bool all = true;
    for (const Piece& piece : stub) all = all && Begins(code, piece.at, piece.bytes);
    if (all) return true;
  }
  return false;
}

namespace {

// Keeps what `bytes`, which start at file offset `offset`, hold of the span
// that starts at `start` in `kept`, of which `size` bytes have passed. One
// function for the captures of every size, which the DOS program holds once.
void Keep(FileOffset start, std::span<std::uint8_t> kept, std::size_t& size, FileOffset offset,
          std::span<const std::uint8_t> bytes) {
  const FileOffset lo = std::max(start, offset);
  const FileOffset hi = std::min(start + kept.size(), offset + bytes.size());
  if (lo >= hi) return;
  std::memcpy(kept.data() + (lo - start), bytes.data() + (lo - offset),
              static_cast<std::size_t>(hi - lo));
  size = std::max(size, static_cast<std::size_t>(hi - start));
}

}  // namespace

template <std::size_t N>
void PackerProbe::Capture<N>::Take(FileOffset offset, std::span<const std::uint8_t> bytes) {
  Keep(start_, bytes_, size_, offset, bytes);
}

template <std::size_t N>
bool PackerProbe::Capture<N>::Holds(std::size_t at, std::string_view text) const {
  return Begins(bytes(), at, text);
}

template <std::size_t N>
bool PackerProbe::Capture<N>::Contains(std::string_view text) const {
  for (std::size_t at = 0; at + text.size() <= size_; ++at) {
    if (Holds(at, text)) return true;
  }
  return false;
}

void PackerProbe::Take(FileOffset offset, std::span<const std::uint8_t> bytes) {
  head_.Take(offset, bytes);
  if (!placed_ && head_.bytes().size() >= FieldsEnd) {
    placed_ = true;
    exe_ = head_.Holds(0, exe_header::Mark) &&
           HeaderWord(exe_header::HeaderParagraphsAt) >= MinHeaderParagraphs;
    if (!exe_) return;
    const FileOffset image = FileOffset{HeaderWord(exe_header::HeaderParagraphsAt)} * 16;
    ip_ = HeaderWord(exe_header::IpAt);
    exepack_entry_ = std::find(std::begin(ExepackEntries), std::end(ExepackEntries), ip_) !=
                     std::end(ExepackEntries);
    entry_.Place(image + exe_header::EntryOffset(HeaderWord(exe_header::CsAt), ip_) -
                 ExepackMark.size());
    stub_.Place(image);
  }
  if (exe_) {
    entry_.Take(offset, bytes);
    stub_.Take(offset, bytes);
  }
}

std::string_view PackerProbe::Packer() const {
  if (!exe_) return {};
  const auto entry = entry_.bytes();
  const auto code = entry.subspan(std::min(entry.size(), ExepackMark.size()));
  if (FindLzexeStub(code, ip_) != LzexeStub::None) return LzexePacker;
  if (IsPkliteStub(code)) return PklitePacker;
  if (head_.Holds(exe_header::Size, DietName)) return DietPacker;
  if (head_.Holds(exe_header::ChecksumAt, DietMark) &&
      std::any_of(std::begin(DietDataAt), std::end(DietDataAt),
                  [this](std::size_t at) { return head_.Holds(at, DietData); })) {
    return DietPacker;
  }
  if (exepack_entry_ && entry_.Holds(0, ExepackMark)) return ExepackPacker;
  if (stub_.Contains(UpxMark)) return UpxPacker;
  return {};
}

bool PackerProbe::Settled(FileOffset size) const {
  if (!placed_) return false;
  if (!exe_) return true;
  return size >= std::max({head_.end(), stub_.end(), entry_.end()});
}

std::uint16_t PackerProbe::HeaderWord(std::size_t at) const {
  const auto bytes = head_.bytes();
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

}  // namespace slowtick
