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

// ZIP's records, as APPNOTE lays them out.
constexpr std::uint32_t LocalHeaderSig = 0x04034B50;
constexpr std::uint32_t DirectoryEntrySig = 0x02014B50;
constexpr std::uint32_t EndSig = 0x06054B50;
constexpr std::uint32_t Zip64EndSig = 0x06064B50;
constexpr std::uint32_t Zip64LocatorSig = 0x07064B50;
constexpr std::uint32_t SplitSig = 0x08074B50;
constexpr std::size_t LocalHeaderSize = 30;
constexpr std::size_t DirectoryEntrySize = 46;
constexpr std::size_t EndSize = 22;
constexpr std::size_t Zip64EndSize = 56;
constexpr std::size_t Zip64LocatorSize = 20;
// The end record and the longest comment it may have.
constexpr Offset EndSearch = EndSize + 0xFFFF;
// A data descriptor after a member's data: at most a signature, the CRC and
// two 64-bit sizes.
constexpr Offset DescriptorMax = 24;

// ARJ's header: the two-byte mark, a size of at most this, the header
// itself and its CRC-32.
constexpr Offset ArjHeaderMax = 2600;

std::uint16_t Word(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Dword(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(Word(p)) | static_cast<std::uint32_t>(Word(p + 2)) << 16;
}
// A 64-bit field, where offsets are narrower cut to Never, past any file.
Offset Qword(const std::uint8_t* p) {
  const std::uint64_t value = Dword(p) | std::uint64_t{Dword(p + 4)} << 32;
  return value > Never ? Never : static_cast<Offset>(value);
}

// Offsets and sizes come from the file: sums that would wrap stop at Never.
Offset Add(Offset a, Offset b) { return a > Never - b ? Never : a + b; }

}  // namespace

// The bytes at file offsets, read a chunk at a time into the one buffer, so
// one at a time. A fresh one for each look, since repairs may have changed
// the file since the last.
class ArchiveReader {
 public:
  explicit ArchiveReader(ScanFile& file) : file_(file) {}

  /// The `count` bytes (at most ChunkSize) at `offset`, or nullptr where the
  /// file ends first or a read failed. With `backward` a miss reads the
  /// chunk that ends with them, for a search towards the file's start.
  const std::uint8_t* At(Offset offset, std::size_t count, bool backward = false);

  /// How many bytes before those at `offset`, which At gave last, the
  /// buffer holds: their pointer may be walked back that far.
  std::size_t Behind(Offset offset) const { return static_cast<std::size_t>(offset - start_); }

  /// The first read that failed.
  FileError error;

 private:
  bool Holds(Offset offset, std::size_t count) const {
    return offset >= start_ && offset - start_ <= length_ && count <= length_ - (offset - start_);
  }

  ScanFile& file_;
  Offset start_ = 0;
  std::size_t length_ = 0;
};

// Out of line: inlined at each of its many calls it would take more room
// than the DOS build has.
[[gnu::noinline]] const std::uint8_t* ArchiveReader::At(Offset offset, std::size_t count,
                                                        bool backward) {
  if (error) return nullptr;
  if (!Holds(offset, count)) {
    start_ = offset;
    if (backward) start_ = offset + count > ChunkSize ? offset + count - ChunkSize : 0;
    error = file_.ReadAt(start_, Chunk, length_);
    if (error) length_ = 0;
    if (!Holds(offset, count)) return nullptr;
  }
  return &Chunk[static_cast<std::size_t>(offset - start_)];
}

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
  const std::uint16_t size = Word(head + 2);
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
  return stored != nullptr && Dword(stored) == (crc ^ 0xFFFFFFFFu);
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

bool IsZipStart(Reader& r, Offset at) {
  const std::uint8_t* p = r.At(at, 4);
  return p != nullptr && (Dword(p) == LocalHeaderSig || Dword(p) == SplitSig);
}

// One entry of a ZIP's central directory.
struct Entry {
  Offset local = 0;         // its local header's offset
  Offset packed = 0;        // its data's size
  bool descriptor = false;  // a data descriptor follows the data
  Offset name_at = 0;
  std::uint16_t name_size = 0;
  Offset next = 0;  // the next entry's offset
};

// Reads the directory entry at `at`, which must end by `end`; false if there
// is none, or its ZIP64 sizes are missing.
bool ReadEntry(Reader& r, Offset at, Offset end, Entry& e) {
  if (at > end || end - at < DirectoryEntrySize) return false;
  const std::uint8_t* p = r.At(at, DirectoryEntrySize);
  if (p == nullptr || Dword(p) != DirectoryEntrySig) return false;
  const std::uint32_t packed = Dword(p + 20);
  const std::uint32_t unpacked = Dword(p + 24);
  const std::uint32_t local = Dword(p + 42);
  e.descriptor = (Word(p + 8) & 0x0008) != 0;
  e.name_size = Word(p + 28);
  const std::uint16_t extra_size = Word(p + 30);
  e.name_at = at + DirectoryEntrySize;
  e.next = e.name_at + e.name_size + extra_size + Word(p + 32);
  if (e.next > end) return false;
  e.packed = packed;
  e.local = local;
  if (packed != 0xFFFFFFFFu && local != 0xFFFFFFFFu) return true;
  // The ZIP64 extra field holds, in this order, each of the sizes and the
  // offset that the entry marks with all ones.
  for (Offset x = e.name_at + e.name_size, x_end = x + extra_size; x_end - x >= 4;) {
    const std::uint8_t* h = r.At(x, 4);
    if (h == nullptr) return false;
    const std::uint16_t id = Word(h);
    const std::uint16_t size = Word(h + 2);
    if (size > x_end - x - 4) return false;
    if (id != 0x0001) {
      x += 4 + Offset{size};
      continue;
    }
    // Three 64-bit fields at most are of use.
    const std::uint8_t* f = r.At(x + 4, std::min<std::size_t>(size, 24));
    if (f == nullptr) return false;
    std::size_t k = 0;
    const auto field = [&](Offset& value) {
      if (k + 8 > std::min<std::size_t>(size, 24)) return false;
      value = Qword(f + k);
      k += 8;
      return true;
    };
    Offset ignored = 0;
    if (unpacked == 0xFFFFFFFFu && !field(ignored)) return false;
    if (packed == 0xFFFFFFFFu && !field(e.packed)) return false;
    if (local == 0xFFFFFFFFu && !field(e.local)) return false;
    return true;
  }
  return false;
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
  Offset size = 0;
  // Once per file with a find: a block device's size takes calls of its own
  // on every system, so the file layer may not know it.
  if (auto error = FindFileSize(file_, known_end, size)) return error;
  Reader r(file_);
  if (auto error = LookForZip(r, size)) return error;
  return LookForSignature(r, zip_ || from_ != Never);
}

FileError ArchiveCheck::LookForZip(ArchiveReader& r, Offset size) {
  if (size < EndSize) return {};
  const Offset first = size > EndSearch ? size - EndSearch : 0;
  // The end record nearest the file's end that leads to a directory; a
  // comment may hold the signature too. Each chunk is searched where it
  // lies in the buffer, for the last signature in it; a try reads
  // elsewhere, so the search takes its chunk again after one.
  for (Offset below = size - EndSize + 1; below > first;) {
    const std::uint8_t* last = r.At(below - 1, 4, true);
    if (last == nullptr) return r.error;
    const std::size_t behind =
        std::min<std::size_t>(r.Behind(below - 1), static_cast<std::size_t>(below - 1 - first));
    // The places of the chunk, the last of them at below - 1.
    const std::span<const std::uint8_t> places(last - behind, behind + 4);
    std::size_t k = NoSignature;
    for (std::size_t next = 0; (next = FindSignature(places, next, EndSig)) != NoSignature;
         ++next) {
      k = next;
    }
    if (k == NoSignature) {
      below -= behind + 1;
      continue;
    }
    const Offset at = below - 1 - behind + k;
    bool found = false;
    if (auto error = TryZipEnd(r, at, size, found)) return error;
    if (found) return {};
    below = at;
  }
  return {};
}

FileError ArchiveCheck::TryZipEnd(ArchiveReader& r, Offset at, Offset size, bool& found) {
  const std::uint8_t* e = r.At(at, EndSize);
  if (e == nullptr) return r.error;
  const Offset end = at + EndSize + Word(e + 20);
  if (end > size) return {};
  bool split = Word(e + 4) != 0 || Word(e + 6) != 0;
  Offset entries = Word(e + 10);
  Offset directory_size = Dword(e + 12);
  Offset directory = Dword(e + 16);
  // The directory ends where the records after it begin.
  Offset directory_end = at;
  if (at >= Zip64LocatorSize) {
    const std::uint8_t* l = r.At(at - Zip64LocatorSize, Zip64LocatorSize);
    if (l == nullptr && r.error) return r.error;
    if (l != nullptr && Dword(l) == Zip64LocatorSig) {
      // Where the locator says, or right before it where the offsets are
      // those of an archive that a stub was put in front of.
      const Offset stated = Qword(l + 8);
      const Offset before = at - Zip64LocatorSize;
      const std::uint8_t* z = nullptr;
      if (stated < before && before - stated >= Zip64EndSize) {
        z = r.At(stated, Zip64EndSize);
        if (z != nullptr && Dword(z) == Zip64EndSig)
          directory_end = stated;
        else
          z = nullptr;
      }
      if (z == nullptr && before >= Zip64EndSize) {
        z = r.At(before - Zip64EndSize, Zip64EndSize);
        if (z != nullptr && Dword(z) == Zip64EndSig)
          directory_end = before - Zip64EndSize;
        else
          z = nullptr;
      }
      if (r.error) return r.error;
      if (z == nullptr) return {};
      split = split || Dword(z + 16) != 0 || Dword(z + 20) != 0;
      entries = Qword(z + 32);
      directory_size = Qword(z + 40);
      directory = Qword(z + 48);
    }
  }
  // A directory of no entry holds no checksum to break; one that is not
  // where the end record puts it makes this no end record.
  if (entries == 0 || directory_size > directory_end) return {};
  const Offset real_directory = directory_end - directory_size;
  const std::uint8_t* d = r.At(real_directory, 4);
  if (d == nullptr || Dword(d) != DirectoryEntrySig) return r.error;
  found = true;
  // A part of a split archive, or an archive behind a stub whose offsets
  // count from the archive's own start: its members' places are not known
  // for sure, so everything from where the archive can start is its.
  if (split) {
    from_ = 0;
    return {};
  }
  if (real_directory != directory) {
    from_ = real_directory > directory ? real_directory - directory : 0;
    return {};
  }
  Offset first = Never;
  Offset next = directory;
  for (Offset i = 0; i < entries; ++i) {
    Entry entry;
    if (!ReadEntry(r, next, directory_end, entry)) {
      // A directory cut short or damaged: any byte may be a member's.
      from_ = 0;
      return r.error;
    }
    first = std::min(first, entry.local);
    next = entry.next;
  }
  // Offsets that do not lead to a local header count from somewhere else.
  const std::uint8_t* local = r.At(first, 4);
  if (r.error) return r.error;
  if (local == nullptr || Dword(local) != LocalHeaderSig) {
    from_ = 0;
    return {};
  }
  zip_ = true;
  zip_start_ = first;
  zip_end_ = end;
  directory_ = directory;
  directory_end_ = directory_end;
  entries_ = entries;
  return {};
}

FileError ArchiveCheck::LookForSignature(ArchiveReader& r, bool zip_known) {
  const std::uint8_t* h = r.At(0, 6);
  if (h == nullptr) return r.error;
  Offset at = 0;
  if ((h[0] == 'M' && h[1] == 'Z') || (h[0] == 'Z' && h[1] == 'M')) {
    // The load image's end: whole pages, the last one partly used.
    const std::uint16_t last_page = Word(h + 2);
    const std::uint16_t pages = Word(h + 4);
    if (pages == 0) return {};
    at = (Offset{pages} - 1) * 512 + (last_page == 0 ? 512 : last_page);
  }
  if (IsArj(r, at) || HasSignature(r, at) || (!zip_known && IsZipStart(r, at))) {
    from_ = std::min(from_, at);
  }
  return r.error;
}

FileError ArchiveCheck::NameMember(Offset offset, std::string_view& member) {
  Reader r(file_);
  const Offset end = offset + FragmentLen;
  Offset next = directory_;
  Entry named;
  bool found = false;
  for (Offset i = 0; i < entries_; ++i) {
    Entry entry;
    if (!ReadEntry(r, next, directory_end_, entry)) break;
    next = entry.next;
    // The local header's name and extra field may be up to 64 KiB each:
    // read it only when the member can reach the find.
    const Offset most =
        Add(Add(entry.local, LocalHeaderSize + 2 * 0xFFFF + DescriptorMax), entry.packed);
    if (entry.local >= end || most <= offset) continue;
    const std::uint8_t* l = r.At(entry.local, LocalHeaderSize);
    if (l == nullptr || Dword(l) != LocalHeaderSig) break;
    const Offset member_end =
        Add(Add(entry.local, LocalHeaderSize + Offset{Word(l + 26)} + Word(l + 28)),
            Add(entry.packed, entry.descriptor ? DescriptorMax : 0));
    if (member_end <= offset) continue;
    // The member the find starts in, else the first it reaches into.
    if (!found || entry.local <= offset) named = entry;
    found = true;
    if (entry.local <= offset) break;
  }
  if (r.error || !found) return r.error;
  std::size_t length = 0;
  for (Offset done = 0; done < named.name_size && length < NameMax;) {
    const auto part = static_cast<std::size_t>(
        std::min<Offset>({named.name_size - done, ChunkSize, NameMax - length}));
    const std::uint8_t* bytes = r.At(named.name_at + done, part);
    if (bytes == nullptr) return r.error;
    // A control character would break the report's line.
    for (std::size_t i = 0; i < part; ++i) {
      Name[length++] = bytes[i] < 0x20 || bytes[i] == 0x7F ? '?' : static_cast<char>(bytes[i]);
    }
    done += part;
  }
  member = std::string_view(Name.data(), length);
  return {};
}

}  // namespace slowtick
