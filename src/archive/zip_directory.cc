/*
 * Finds a ZIP archive's end record from the back of the file, reads the directory it points to and
 * works out where members' data lies. ReadZipDirectory tries the signatures last to first; TryEnd
 * settles the directory's place and the shift of its offsets, and ReadEntries parses it. A
 * FileError means a failed read, while bad contents show only in the flags passed back.
 * ZipEndWatch judges from blocks passing by, in file order after Begin, whether that work is worth
 * starting. PlaceMember and MemberLimits then use the entries, whose offsets are already shifted.
 */
#include "archive/zip_directory.h"

#include <algorithm>
#include <numeric>

#include "engine/signature_search.h"

namespace slowtick {
namespace {

// All ones in a 32-bit or 16-bit field say that the real value is in a ZIP64 record.
constexpr std::uint32_t Max32 = 0xFFFFFFFFu;
constexpr std::uint16_t Max16 = 0xFFFFu;

// Offsets and sizes come from the file: a sum that would wrap is past any
// file.
std::uint64_t Add(std::uint64_t a, std::uint64_t b) { return a > ~b ? ~std::uint64_t{0} : a + b; }

// The ZIP64 extra field's values for the fields that hold all ones, in
// APPNOTE's order; false where the field is missing or short.
bool ReadZip64Extra(std::span<const std::uint8_t> extra, std::uint64_t* const fields[],
                    const bool wanted[], std::size_t count) {
  // Fewer than four bytes left over cannot hold an id and a length, and are ignored.
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const std::uint16_t id = Get16(&extra[at]);
    const std::uint16_t length = Get16(&extra[at + 2]);
    // A field that overruns the extra data fails the entry, even where no ZIP64 value is wanted.
    if (at + 4 + length > extra.size()) return false;
    if (id == Zip64ExtraId) {
      std::size_t field = at + 4;
      for (std::size_t i = 0; i < count; ++i) {
        // A value that is not wanted takes no room in the field: with only size and local wanted,
        // size is at `at + 4` and local at `at + 12`.
        if (!wanted[i]) continue;
        if (field + 8 > at + 4 + length) return false;
        *fields[i] = Get64(&extra[field]);
        field += 8;
      }
      return true;
    }
    at += 4 + length;
  }
  return std::none_of(wanted, wanted + count, [](bool w) { return w; });
}

// A directory that does not parse leaves `readable` false without an error, and the entries read
// so far stay in `d`. TryEnd has already checked that the directory fits before its end, so the
// table is no larger than the file.
FileError ReadEntries(ScanFile& file, ZipDirectory& d, std::uint64_t count, bool& readable) {
  readable = false;
  std::vector<std::uint8_t> table(static_cast<std::size_t>(d.directory_size));
  bool whole = false;
  if (const FileError error = ReadExactly(file, d.directory, table, whole)) return error;
  if (!whole) return {};
  std::size_t at = 0;
  for (std::uint64_t n = 0; n < count; ++n) {
    if (at + DirectoryEntrySize > table.size()) return {};
    const std::uint8_t* p = &table[at];
    if (Get32(p) != DirectoryEntrySig) return {};
    const std::size_t name = Get16(p + 28);
    const std::size_t extra = Get16(p + 30);
    const std::size_t comment = Get16(p + 32);
    const std::size_t record = DirectoryEntrySize + name + extra + comment;
    if (at + record > table.size()) return {};
    ZipEntry e;
    e.flags = Get16(p + 8);
    e.method = Get16(p + 10);
    e.crc = Get32(p + 16);
    e.packed = Get32(p + 20);
    e.size = Get32(p + 24);
    e.local = Get32(p + 42);
    e.name.assign(reinterpret_cast<const char*>(p + DirectoryEntrySize), name);
    // The extra field puts size before packed, the reverse of the directory entry's own order.
    std::uint64_t* const fields[] = {&e.size, &e.packed, &e.local};
    const bool wanted[] = {e.size == Max32, e.packed == Max32, e.local == Max32};
    if (!ReadZip64Extra(std::span(p + DirectoryEntrySize + name, extra), fields, wanted, 3)) {
      return {};
    }
    // Recorded offsets may leave out a stub before the archive, which the shift adds back. A sum
    // that would wrap becomes the largest value and fails the check against the directory below.
    e.local = Add(e.local, d.shift);
    e.record = d.directory + at;
    e.record_size = static_cast<std::uint32_t>(record);
    d.entries.push_back(std::move(e));
    at += record;
  }
  // Ends as the lowest local header's offset, or the directory's own where there are no entries.
  d.start = d.directory;
  for (const ZipEntry& e : d.entries) {
    // The fixed part of a local header must fit before the directory: with the directory at 1000,
    // a 30-byte header may start at 970 at the latest.
    if (Add(e.local, LocalHeaderSize) > d.directory) return {};
    d.start = std::min(d.start, e.local);
  }
  readable = true;
  return {};
}

// The end record at `at`, if it is one whose comment ends the file.
FileError TryEnd(ScanFile& file, std::uint64_t at, ZipDirectory& d, ZipFound& found) {
  std::uint8_t end[EndSize];
  bool whole = false;
  if (const FileError error = ReadExactly(file, at, end, whole)) return error;
  // With a 10-byte comment, the 22-byte record must start exactly 32 bytes before the file's end.
  if (!whole || Get32(end) != EndSig || at + EndSize + Get16(end + 20) != d.size) return {};
  // From here the record counts as the real one: each early return below leaves Unreadable, which
  // stops ReadZipDirectory from trying an earlier signature.
  found = ZipFound::Unreadable;
  d.end = at;
  std::uint64_t count = Get16(end + 10);
  std::uint64_t size = Get32(end + 12);
  std::uint64_t offset = Get32(end + 16);
  // Where the directory ends: at the ZIP64 end record where there is one.
  std::uint64_t directory_end = at;
  if (at >= Zip64LocatorSize) {
    std::uint8_t locator[Zip64LocatorSize];
    if (const FileError error = ReadExactly(file, at - Zip64LocatorSize, locator, whole)) {
      return error;
    }
    if (whole && Get32(locator) == Zip64LocatorSig) {
      if (at - Zip64LocatorSize < Zip64EndSize) return {};
      // Recorded without the stub's size, so found where it lies: right
      // before the locator, as every writer puts it, or where it says.
      std::uint8_t record[Zip64EndSize];
      std::uint64_t zip64_at = at - Zip64LocatorSize - Zip64EndSize;
      if (const FileError error = ReadExactly(file, zip64_at, record, whole)) return error;
      if (!whole || Get32(record) != Zip64EndSig) {
        // Not right before the locator, so the recorded offset is tried as it stands; the shift
        // then comes out as 0.
        zip64_at = Get64(locator + 8);
        if (const FileError error = ReadExactly(file, zip64_at, record, whole)) return error;
        if (!whole || Get32(record) != Zip64EndSig) return {};
      }
      d.zip64 = true;
      d.zip64_end = zip64_at;
      d.zip64_locator = at - Zip64LocatorSize;
      directory_end = zip64_at;
      // Keeps the unsigned subtraction below from wrapping. A record found at 5000 that the
      // locator puts at 4000 gives a shift of 1000.
      if (zip64_at < Get64(locator + 8)) return {};
      d.shift = zip64_at - Get64(locator + 8);
      count = Get64(record + 32);
      size = Get64(record + 40);
      offset = Get64(record + 48);
    } else if (count == Max16 || size == Max32 || offset == Max32) {
      // A field of all ones needs a ZIP64 record to hold its value, and no locator leads to one.
      return {};
    }
  }
  // The size is tested first so that the subtraction cannot wrap; the second test keeps the shift
  // from falling below zero.
  if (size > directory_end || directory_end - size < offset) return {};
  // Placed backwards from its end, not by the recorded offset, which a stub makes too small. With
  // the end at 1500, size 100 and offset 1000, the directory is at 1400 and the shift is 400.
  d.directory = directory_end - size;
  d.directory_size = size;
  if (!d.zip64) d.shift = d.directory - offset;
  // A directory whose entries do not fit cannot be what it says; this also
  // keeps a lying count from asking for memory.
  if (count > size / DirectoryEntrySize) return {};
  bool readable = false;
  if (const FileError error = ReadEntries(file, d, count, readable)) return error;
  if (readable) found = ZipFound::Zip;
  return {};
}

}  // namespace

// Built byte by byte, low byte first, so neither the host's byte order nor the pointer's alignment
// matters: 0x50 0x4B gives 0x4B50.
std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(Get16(p)) | static_cast<std::uint32_t>(Get16(p + 2)) << 16;
}
std::uint64_t Get64(const std::uint8_t* p) {
  return Get32(p) | static_cast<std::uint64_t>(Get32(p + 4)) << 32;
}
void Put16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t value) {
  Put16(p, static_cast<std::uint16_t>(value));
  Put16(p + 2, static_cast<std::uint16_t>(value >> 16));
}
void Put64(std::uint8_t* p, std::uint64_t value) {
  Put32(p, static_cast<std::uint32_t>(value));
  Put32(p + 4, static_cast<std::uint32_t>(value >> 32));
}

// A short read is not an error but leaves `whole` false; callers must test that before they look
// at the buffer.
FileError ReadExactly(ScanFile& file, std::uint64_t offset, std::span<std::uint8_t> buffer,
                      bool& whole) {
  std::size_t count = 0;
  whole = false;
  if (const FileError error = file.ReadAt(offset, buffer, count)) return error;
  whole = count == buffer.size();
  return {};
}

FileError ReadZipDirectory(ScanFile& file, std::uint64_t size, ZipDirectory& directory,
                           ZipFound& found) {
  found = ZipFound::NotZip;
  if (size < EndSize) return {};
  const std::uint64_t from = size > EndSearch ? size - EndSearch : 0;
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(size - from));
  bool whole = false;
  if (const FileError error = ReadExactly(file, from, tail, whole)) return error;
  if (!whole) return {};
  // The last end record whose comment reaches the end of the file: the
  // comment itself may hold the signature. The signature's places are
  // found front to back and tried back to front.
  std::vector<std::size_t> places;
  // Cut so that a signature is found only where a full end record fits: in a tail of 100 bytes the
  // span is 82, the last start is 78, and 78 + 22 is 100. The size check above keeps the
  // subtraction from wrapping.
  const std::span<const std::uint8_t> starts(tail.data(), tail.size() - EndSize + 4);
  for (std::size_t at = 0; (at = FindSignature(starts, at, EndSig)) != NoSignature; ++at) {
    places.push_back(at);
  }
  for (auto place = places.rbegin(); place != places.rend(); ++place) {
    const std::size_t at = *place;
    // Fresh for each place, so that nothing from a rejected one carries over.
    ZipDirectory d;
    d.size = size;
    ZipFound here = ZipFound::NotZip;
    if (const FileError error = TryEnd(file, from + at, d, here)) return error;
    // Only a record whose comment misses the file's end is passed over; an unreadable archive is
    // reported as such.
    if (here == ZipFound::NotZip) continue;
    found = here;
    directory = std::move(d);
    return {};
  }
  return {};
}

void ZipEndWatch::Begin(bool known, std::uint64_t size) {
  *this = {};
  known_ = known;
  size_ = size;
  // The same start as ReadZipDirectory's tail: if the two differed, the watch could rule out an
  // archive that the read would find.
  first_ = size > EndSearch ? size - EndSearch : 0;
}

void ZipEndWatch::Take(std::uint64_t offset, std::span<const std::uint8_t> block) {
  taken_ = offset + block.size();
  // Blocks that end before the tail are not even carried over, as a signature begun there would
  // not count.
  if (!known_ || seen_ || size_ < EndSize || taken_ <= first_) return;
  // A signature that counts lies wholly at or after first_.
  if (offset < first_) {
    block = block.subspan(static_cast<std::size_t>(first_ - offset));
    offset = first_;
  }
  const std::uint64_t last = size_ - EndSize;  // where the last end record fits
  // Signatures begun in the bytes carried over, which this block ends.
  std::uint8_t joint[6];
  // At most three carried bytes and three new ones. If one block ends in x P K and the next begins
  // with 5 6, the match is at k = 1, which is two bytes before the new block.
  std::copy_n(carry_, carried_, joint);
  const std::size_t head = std::min<std::size_t>(block.size(), 3);
  std::copy_n(block.data(), head, joint + carried_);
  const std::size_t joined = carried_ + head;
  // Stops at the carried bytes, since a signature begun in the block itself is found by the search
  // below.
  for (std::size_t k = 0; k < carried_ && k + 4 <= joined; ++k) {
    seen_ = seen_ || (Get32(joint + k) == EndSig && offset - carried_ + k <= last);
  }
  // Those begun in the block.
  std::size_t starts = block.size() >= 4 ? block.size() - 3 : 0;
  // The number of places where a signature may begin, capped at the last that counts: with offset
  // 8192 and last 8200 it is at most 9, and 12 bytes are searched so that the ninth place has all
  // four of its own.
  starts = offset > last
               ? 0
               : static_cast<std::size_t>(std::min<std::uint64_t>(starts, last - offset + 1));
  seen_ = seen_ || (starts > 0 && FindSignature(block.first(starts + 3), 0, EndSig) != NoSignature);
  // The last three bytes, or fewer where that is all there is.
  if (block.size() >= 3) {
    std::copy_n(block.data() + block.size() - 3, 3, carry_);
    carried_ = 3;
  } else {
    // A block this short lies wholly in `joint`, so the newest three bytes there may mix old and
    // new: three carried and one new drop the oldest.
    carried_ = std::min<std::size_t>(joined, 3);
    std::copy_n(joint + joined - carried_, carried_, carry_);
  }
}

bool ZipEndWatch::MayBeZip() const {
  if (!known_) return true;
  if (size_ < EndSize) return false;
  // "No" needs the whole tail to have gone by. A pass that stopped early, say at a find, has not
  // shown that there is no end record.
  return seen_ || taken_ < size_;
}

// A missing or cut-off header gives no error: `place` keeps its defaults. Where the header is read
// but differs from the entry, data and zip64 are set and only `agrees` is false.
FileError PlaceMember(ScanFile& file, const ZipEntry& entry, std::uint64_t limit,
                      MemberPlace& place) {
  place = {};
  std::uint8_t header[LocalHeaderSize];
  bool whole = false;
  if (const FileError error = ReadExactly(file, entry.local, header, whole)) return error;
  if (!whole || Get32(header) != LocalHeaderSig) return {};
  const std::size_t name = Get16(header + 26);
  const std::size_t extra = Get16(header + 28);
  // Two 16-bit lengths, so at most 131070 bytes whatever the header says.
  std::vector<std::uint8_t> fields(name + extra);
  if (const FileError error = ReadExactly(file, entry.local + LocalHeaderSize, fields, whole)) {
    return error;
  }
  if (!whole) return {};
  place.data = entry.local + LocalHeaderSize + name + extra;
  place.zip64 = Get32(header + 18) == Max32 || Get32(header + 22) == Max32;
  const bool same_name =
      std::string_view(reinterpret_cast<const char*>(fields.data()), name) == entry.name;
  // The local sizes and CRC-32 are not compared, as a writer that puts them in a data descriptor
  // after the data may leave them zero here. A huge packed size cannot wrap past the limit,
  // because Add stops at the largest value.
  place.agrees = same_name && Get16(header + 8) == entry.method &&
                 (Get16(header + 6) & FlagEncrypted) == (entry.flags & FlagEncrypted) &&
                 Add(place.data, entry.packed) <= limit;
  return {};
}

std::vector<std::uint64_t> MemberLimits(const ZipDirectory& directory) {
  const std::size_t count = directory.entries.size();
  // Indexes are sorted instead of the entries, so the limits come back in the directory's order.
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return directory.entries[a].local < directory.entries[b].local;
  });
  // The directory bounds the member that lies last, which the loop leaves alone.
  std::vector<std::uint64_t> limits(count, directory.directory);
  for (std::size_t i = 0; i + 1 < count; ++i) {
    // Two entries of one header (a lying directory) share its limit.
    std::size_t next = i + 1;
    // With headers at 0, 0 and 500 and the directory at 900, the limits are 500, 500 and 900;
    // without the skip the first would get 0.
    while (next < count &&
           directory.entries[order[next]].local == directory.entries[order[i]].local) {
      ++next;
    }
    if (next < count) limits[order[i]] = directory.entries[order[next]].local;
  }
  return limits;
}

}  // namespace slowtick
