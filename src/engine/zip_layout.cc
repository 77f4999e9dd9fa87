#include "engine/zip_layout.h"

#include <algorithm>

#include "engine/signature_search.h"

namespace slowtick {
namespace {

using Offset = FileOffset;

constexpr Offset Never = ~Offset{0};
constexpr std::uint32_t Max32 = 0xFFFFFFFFu;

// A 64-bit field, where offsets are narrower cut to Never, past any file:
// told by its upper half, since 64-bit compares cost DOS's 16-bit code
// several times as much.
Offset Get64Offset(const std::uint8_t* p) {
  if constexpr (sizeof(Offset) < sizeof(std::uint64_t)) {
    return Get32(p + 4) != 0 ? Never : Get32(p);
  } else {
    return Get64(p);
  }
}

// Offsets and sizes come from the file: sums that would wrap stop at Never.
Offset Add(Offset a, Offset b) { return a > Never - b ? Never : a + b; }

// Whether the bytes from `from` to the file's end may follow an archive:
// none, or a block's padding.
bool OnlyPadding(ArchiveReader& r, Offset from) {
  const Offset size = r.Size();
  if (size - from > MostPadding) return false;
  // A byte at a time: a few hundred at most, and the fewest instructions
  // for the DOS build.
  std::uint8_t pad = 0x1A;
  for (Offset at = from; at < size; ++at) {
    const std::uint8_t* byte = r.At(at, 1);
    if (byte == nullptr) return false;
    if (at == from && *byte == 0) pad = 0;
    if (*byte != pad) return false;
  }
  return true;
}

bool IsZip64End(ArchiveReader& r, Offset at) {
  const std::uint8_t* z = r.At(at, Zip64EndSize);
  return z != nullptr && Get32(z) == Zip64EndSig;
}

// The directory of the end record at `at`, if it is one that ends the file.
FileError TryEnd(ArchiveReader& r, Offset at, ZipLayout& layout, ZipFound& found,
                 ZipEntryVisitor* visitor) {
  layout = {};
  const std::uint8_t* e = r.At(at, EndSize);
  if (e == nullptr) return r.error;
  const Offset archive_end = at + EndSize + Get16(e + 20);
  bool split = Get16(e + 4) != 0 || Get16(e + 6) != 0;
  Offset entries = Get16(e + 10);
  Offset size = Get32(e + 12);
  Offset recorded = Get32(e + 16);
  if (archive_end > r.Size() || !OnlyPadding(r, archive_end)) return r.error;
  found = ZipFound::Unreadable;
  layout.end = at;
  layout.archive_end = archive_end;
  // The directory ends where the ZIP64 records begin, where there are some.
  Offset directory_end = at;
  const std::uint8_t* l =
      at >= Zip64LocatorSize ? r.At(at - Zip64LocatorSize, Zip64LocatorSize) : nullptr;
  if (l != nullptr && Get32(l) == Zip64LocatorSig) {
    // Right before the locator, as every writer puts it, or where the
    // locator says, which counts without a stub put in front.
    const Offset stated = Get64Offset(l + 8);
    const Offset before = at - Zip64LocatorSize;
    Offset zip64_at = Never;
    if (before >= Zip64EndSize && IsZip64End(r, before - Zip64EndSize)) {
      zip64_at = before - Zip64EndSize;
    } else if (stated <= before && before - stated >= Zip64EndSize && IsZip64End(r, stated)) {
      zip64_at = stated;
    }
    if (r.error) return r.error;
    layout.unreadable = ZipUnreadable::Misplaced;
    if (zip64_at == Never) return {};
    const std::uint8_t* z = r.At(zip64_at, Zip64EndSize);
    if (z == nullptr) return r.error;
    split = Get32(z + 16) != 0 || Get32(z + 20) != 0;
    entries = Get64Offset(z + 32);
    size = Get64Offset(z + 40);
    recorded = Get64Offset(z + 48);
    layout.zip64 = true;
    layout.zip64_end = zip64_at;
    layout.zip64_locator = before;
    directory_end = zip64_at;
  }
  if (r.error) return r.error;
  layout.unreadable = ZipUnreadable::Split;
  if (split) return {};
  layout.unreadable = ZipUnreadable::Misplaced;
  if (size > directory_end || directory_end - size < recorded) return {};
  layout.directory = directory_end - size;
  layout.directory_end = directory_end;
  layout.shift = layout.directory - recorded;
  layout.entries = entries;
  layout.start = layout.directory;
  // Each entry takes its fixed part at least: a count that cannot fit is a
  // lie, and is never what the walk below relies on.
  layout.unreadable = ZipUnreadable::BadEntry;
  if (entries > size / DirectoryEntrySize) return {};
  Offset next = layout.directory;
  for (Offset i = 0; i < entries; ++i) {
    // Value-initialised, so that the DOS program clears it in one fill.
    ZipEntryHead entry = ZipEntryHead();
    if (!ReadZipEntry(r, next, directory_end, layout.shift, entry)) return r.error;
    if (Add(entry.local, LocalHeaderSize) > layout.directory) return {};
    layout.start = std::min(layout.start, entry.local);
    if (visitor != nullptr && !visitor->Entry(entry)) return r.error;
    next = entry.next;
  }
  if (entries > 0) {
    const std::uint8_t* local = r.At(layout.start, 4);
    layout.unreadable = ZipUnreadable::NoMember;
    if (local == nullptr || Get32(local) != LocalHeaderSig) return r.error;
  }
  layout.unreadable = ZipUnreadable::None;
  found = ZipFound::Zip;
  return {};
}

}  // namespace

// Out of line: inlined at each of its many calls it would take more room
// than the DOS build has.
[[gnu::noinline]] const std::uint8_t* ArchiveReader::At(FileOffset offset, std::size_t count,
                                                        bool backward) {
  if (error || offset > size_ || count > size_ - offset || count > chunk_.size()) return nullptr;
  if (!Holds(offset, count)) {
    start_ = offset;
    if (backward) start_ = offset + count > chunk_.size() ? offset + count - chunk_.size() : 0;
    error = file_.ReadAt(start_, chunk_, length_);
    if (error) length_ = 0;
    if (!Holds(offset, count)) return nullptr;
  }
  return &chunk_[static_cast<std::size_t>(offset - start_)];
}

bool ReadZipEntry(ArchiveReader& r, FileOffset at, FileOffset end, FileOffset shift,
                  ZipEntryHead& e) {
  if (at > end || end - at < DirectoryEntrySize) return false;
  const std::uint8_t* p = r.At(at, DirectoryEntrySize);
  if (p == nullptr || Get32(p) != DirectoryEntrySig) return false;
  const std::uint32_t packed = Get32(p + 20);
  const std::uint32_t size = Get32(p + 24);
  const std::uint32_t local = Get32(p + 42);
  e.record = at;
  e.flags = Get16(p + 8);
  e.method = Get16(p + 10);
  e.crc = Get32(p + 16);
  e.name_size = Get16(p + 28);
  const std::uint16_t extra_size = Get16(p + 30);
  e.name_at = at + DirectoryEntrySize;
  e.next = e.name_at + e.name_size + extra_size + Get16(p + 32);
  if (e.next > end) return false;
  e.packed = packed;
  e.size = size;
  e.local = local;
  if (packed == Max32 || size == Max32 || local == Max32) {
    // The ZIP64 extra field holds, in this order, each of the sizes and
    // the offset that the entry marks with all ones.
    bool zip64 = false;
    for (Offset x = e.name_at + e.name_size, x_end = x + extra_size; !zip64 && x_end - x >= 4;) {
      const std::uint8_t* h = r.At(x, 4);
      if (h == nullptr) return false;
      const std::uint16_t id = Get16(h);
      const std::uint16_t length = Get16(h + 2);
      if (length > x_end - x - 4) return false;
      if (id != Zip64ExtraId) {
        x += 4 + Offset{length};
        continue;
      }
      // Three 64-bit fields at most are of use.
      const std::size_t have = std::min<std::size_t>(length, 24);
      const std::uint8_t* f = r.At(x + 4, have);
      if (f == nullptr) return false;
      // A loop, not three copies of its body: the DOS build's room is
      // tight.
      Offset* const fields[] = {&e.size, &e.packed, &e.local};
      const bool wanted[] = {size == Max32, packed == Max32, local == Max32};
      std::size_t k = 0;
      for (std::size_t i = 0; i < 3; ++i) {
        if (!wanted[i]) continue;
        if (k + 8 > have) return false;
        *fields[i] = Get64Offset(f + k);
        k += 8;
      }
      zip64 = true;
    }
    if (!zip64) return false;
  }
  e.local = Add(e.local, shift);
  return true;
}

FileError ReadZipLayout(ArchiveReader& r, ZipLayout& layout, ZipFound& found,
                        ZipEntryVisitor* visitor) {
  found = ZipFound::NotZip;
  const Offset size = r.Size();
  if (size < EndSize) return {};
  const Offset first = size > EndReach ? size - EndReach : 0;
  // The end record nearest the file's end that ends it; a comment may hold
  // the signature too. Each chunk is searched where it lies in the buffer,
  // for the last signature in it; a try reads elsewhere, so the search
  // takes its chunk again after one.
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
    if (const FileError error = TryEnd(r, at, layout, found, visitor)) return error;
    if (found != ZipFound::NotZip) return {};
    below = at;
  }
  return {};
}

}  // namespace slowtick
