#include "engine/archive_check.h"

#include <algorithm>
#include <array>

#include "engine/file_size.h"
#include "engine/fragment_signature.h"
#include "engine/signature_search.h"

namespace slowtick {
namespace {

using Offset = FileOffset;

constexpr Offset Never = ~Offset{0};

// Where the build has threads (a hosted one: a sweep searches files on
// several at once), each thread has the buffers below of its own; DOS's
// build is freestanding and has one.
#if __STDC_HOSTED__
#define SLOWTICK_PER_THREAD thread_local
#else
#define SLOWTICK_PER_THREAD
#endif

// One buffer for every look: small in the DOS build, which has no room for
// more, since the structures read are small and mostly in a row; larger
// elsewhere, so that the look for an end record through a file's last
// 64 KiB takes a few reads, not a hundred.
constexpr std::size_t ChunkSize = __STDC_HOSTED__ ? 16384 : 512;
SLOWTICK_PER_THREAD std::array<std::uint8_t, ChunkSize> Chunk;

// Member names longer than this are cut off in the report.
constexpr std::size_t NameMax = 128;
SLOWTICK_PER_THREAD std::array<char, NameMax> Name;

// A data descriptor after a member's data: at most a signature, the CRC and
// two 64-bit sizes.
constexpr Offset DescriptorMax = 24;

// ARJ's header: the two-byte mark, a size of at most this, the header
// itself and its CRC-32.
constexpr Offset ArjHeaderMax = 2600;

// Offsets and sizes come from the file: sums that would wrap stop at Never.
Offset Add(Offset a, Offset b) { return a > Never - b ? Never : a + b; }

}  // namespace

namespace {

using Reader = ArchiveReader;

// The standard CRC-32 (ARJ's, as ZIP's), bit by bit: a table would cost
// 1 KiB for the one header it checks.
std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc;
}

// ARJ's mark is two bytes only, which many programs hold by chance: its
// header's size limit and CRC-32 confirm it.
bool IsArj(Reader& r, Offset at) {
  const std::uint8_t* head = r.At(at, 4);
  if (head == nullptr || head[0] != 0x60 || head[1] != 0xEA) return false;
  const std::uint16_t size = Get16(head + 2);
  if (size == 0 || size > ArjHeaderMax) return false;
  std::uint32_t crc = 0xFFFFFFFFu;
  for (Offset done = 0; done < size;) {
    const auto part = static_cast<std::size_t>(std::min<Offset>(size - done, ChunkSize));
    const std::uint8_t* bytes = r.At(at + 4 + done, part);
    if (bytes == nullptr) return false;
    crc = Crc32(crc, bytes, part);
    done += part;
  }
  const std::uint8_t* stored = r.At(at + 4 + size, 4);
  return stored != nullptr && Get32(stored) == (crc ^ 0xFFFFFFFFu);
}

// The other formats' signatures, each specific enough on its own: RAR 4
// and 5, CAB with its reserved zero field, 7z; and LHA's method of its
// first header ("-lh5-", "-lz4-", ...), after the header's size and sum.
constexpr std::string_view Rar("Rar!\x1A\x07", 6);
constexpr std::string_view Cab("MSCF\0\0\0\0", 8);
constexpr std::string_view SevenZip("7z\xBC\xAF\x27\x1C", 6);

bool HasSignature(Reader& r, Offset at) {
  const std::uint8_t* p = r.At(at, 8);
  if (p == nullptr) return false;
  const auto starts = [p](std::string_view mark) {
    for (std::size_t i = 0; i < mark.size(); ++i) {
      if (p[i] != static_cast<std::uint8_t>(mark[i])) return false;
    }
    return true;
  };
  const bool lha = p[2] == '-' && p[3] == 'l' && (p[4] == 'h' || p[4] == 'z') && p[6] == '-';
  return lha || starts(Rar) || starts(Cab) || starts(SevenZip);
}

// A local header, or the mark that begins the first part of a split
// archive, which is a data descriptor's.
bool IsZipStart(Reader& r, Offset at) {
  const std::uint8_t* p = r.At(at, 4);
  return p != nullptr && (Get32(p) == LocalHeaderSig || Get32(p) == DescriptorSig);
}

}  // namespace

ArchivePlace ArchiveCheck::Place(FileOffset find) {
  ArchivePlace place;
  const auto offset = static_cast<Offset>(find);
  const Offset end = offset + FragmentLen;
  if (!looked_) {
    if ((place.error = Look(end))) return place;
    looked_ = true;
  }
  if (end > from_) {
    place.inside = true;
  } else if (zip_ && end > zip_start_ && offset < zip_end_) {
    place.inside = true;
    place.error = NameMember(offset, place.member);
  }
  return place;
}

FileError ArchiveCheck::Look(Offset known_end) {
  // Once per file with a find: a block device's size takes calls of its own
  // on every system, so the file layer may not know it.
  if (auto error = FindFileSize(file_, known_end, size_)) return error;
  Reader r(file_, size_, Chunk);
  ZipLayout zip;
  ZipFound found = ZipFound::NotZip;
  if (auto error = ReadZipLayout(r, zip, found)) return error;
  if (found == ZipFound::Unreadable) {
    // Its members cannot be told apart: any byte may be one's.
    from_ = 0;
  } else if (found == ZipFound::Zip && zip.entries > 0) {
    // An archive of no member holds no checksum to break; what it lies in
    // is for the look below to tell.
    zip_ = true;
    zip_start_ = zip.start;
    zip_end_ = zip.archive_end;
    directory_ = zip.directory;
    directory_end_ = zip.directory_end;
    entries_ = zip.entries;
    shift_ = zip.shift;
  }
  return LookForSignature(r, zip_ || from_ != Never);
}

FileError ArchiveCheck::LookForSignature(ArchiveReader& r, bool zip_known) {
  const std::uint8_t* h = r.At(0, 6);
  if (h == nullptr) return r.error;
  Offset at = 0;
  if ((h[0] == 'M' && h[1] == 'Z') || (h[0] == 'Z' && h[1] == 'M')) {
    // The load image's end: whole pages, the last one partly used.
    const std::uint16_t last_page = Get16(h + 2);
    const std::uint16_t pages = Get16(h + 4);
    if (pages == 0) return {};
    at = (Offset{pages} - 1) * 512 + (last_page == 0 ? 512 : last_page);
  }
  if (IsArj(r, at) || HasSignature(r, at) || (!zip_known && IsZipStart(r, at))) {
    from_ = std::min(from_, at);
  }
  return r.error;
}

FileError ArchiveCheck::NameMember(Offset offset, std::string_view& member) {
  Reader r(file_, size_, Chunk);
  const Offset end = offset + FragmentLen;
  Offset next = directory_;
  ZipEntryHead named;
  bool found = false;
  for (Offset i = 0; i < entries_; ++i) {
    // Value-initialised, so that the DOS program clears it in one fill.
    ZipEntryHead entry = ZipEntryHead();
    if (!ReadZipEntry(r, next, directory_end_, shift_, entry)) break;
    next = entry.next;
    // The local header's name and extra field may be up to 64 KiB each:
    // read it only when the member can reach the find.
    const Offset most =
        Add(Add(entry.local, LocalHeaderSize + 2 * 0xFFFF + DescriptorMax), entry.packed);
    if (entry.local >= end || most <= offset) continue;
    const std::uint8_t* l = r.At(entry.local, LocalHeaderSize);
    if (l == nullptr || Get32(l) != LocalHeaderSig) break;
    const bool descriptor = (entry.flags & FlagDescriptor) != 0;
    const Offset member_end =
        Add(Add(entry.local, LocalHeaderSize + Offset{Get16(l + 26)} + Get16(l + 28)),
            Add(entry.packed, descriptor ? DescriptorMax : 0));
    if (member_end <= offset) continue;
    // The member the find starts in, else the first it reaches into.
    if (!found || entry.local <= offset) named = entry;
    found = true;
    if (entry.local <= offset) break;
  }
  if (r.error || !found) return r.error;
  // The part of the name that is shown fits into one chunk.
  static_assert(NameMax <= ChunkSize);
  const std::size_t length = std::min<std::size_t>(named.name_size, NameMax);
  // A name of no bytes takes no read, which could only fail.
  const std::uint8_t* bytes = length == 0 ? Chunk.data() : r.At(named.name_at, length);
  if (bytes == nullptr) return r.error;
  // A control character would break the report's line.
  for (std::size_t i = 0; i < length; ++i) {
    Name[i] = bytes[i] < 0x20 || bytes[i] == 0x7F ? '?' : static_cast<char>(bytes[i]);
  }
  member = std::string_view(Name.data(), length);
  return {};
}

}  // namespace slowtick
