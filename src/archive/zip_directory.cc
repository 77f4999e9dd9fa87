#include "archive/zip_directory.h"

#include <algorithm>
#include <numeric>

#include "engine/signature_search.h"

namespace slowtick {
namespace {

constexpr std::uint32_t Max32 = 0xFFFFFFFFu;

// Offsets and sizes come from the file: a sum that would wrap is past any
// file.
std::uint64_t Add(std::uint64_t a, std::uint64_t b) { return a > ~b ? ~std::uint64_t{0} : a + b; }

// Each entry as the directory's, with its name.
class Collect final : public ZipEntryVisitor {
 public:
  Collect(ArchiveReader& r, ZipDirectory& d) : r_(r), d_(d) {}

  bool Entry(const ZipEntryHead& head) override {
    ZipEntry& e = d_.entries.emplace_back();
    e.flags = head.flags;
    e.method = head.method;
    e.crc = head.crc;
    e.packed = head.packed;
    e.size = head.size;
    e.local = head.local;
    e.record = head.record;
    e.record_size = static_cast<std::uint32_t>(head.next - head.record);
    // The name lies in the directory, in the file: it takes no more memory
    // than the file has bytes.
    for (std::size_t done = 0; done < head.name_size;) {
      const std::size_t part = std::min<std::size_t>(head.name_size - done, r_.ChunkSize());
      const std::uint8_t* bytes = r_.At(head.name_at + done, part);
      if (bytes == nullptr) return false;
      e.name.append(reinterpret_cast<const char*>(bytes), part);
      done += part;
    }
    return true;
  }

 private:
  ArchiveReader& r_;
  ZipDirectory& d_;
};

}  // namespace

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
  directory = {};
  directory.size = size;
  std::vector<std::uint8_t> chunk(16384);
  ArchiveReader r(file, size, chunk);
  ZipLayout layout;
  Collect collect(r, directory);
  if (const FileError error = ReadZipLayout(r, layout, found, &collect)) return error;
  if (found != ZipFound::Zip) directory.entries.clear();
  directory.shift = layout.shift;
  directory.start = layout.start;
  directory.directory = layout.directory;
  directory.directory_size = layout.directory_end - layout.directory;
  directory.zip64 = layout.zip64;
  directory.zip64_end = layout.zip64_end;
  directory.zip64_locator = layout.zip64_locator;
  directory.end = layout.end;
  directory.unreadable = layout.unreadable;
  return {};
}

void ZipEndWatch::Begin(bool known, std::uint64_t size) {
  *this = {};
  known_ = known;
  size_ = size;
  first_ = size > EndReach ? size - EndReach : 0;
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
