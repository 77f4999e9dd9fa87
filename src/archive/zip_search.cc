#include "archive/zip_search.h"

#include <string>

#include "archive/member_file.h"

namespace slowtick {
namespace {

// Whether the member's first bytes are a local header, as an archive's are.
FileError StartsAsZip(ScanFile& archive, const ZipEntry& entry, std::uint64_t data, bool& zip) {
  zip = false;
  MemberStream stream(archive, entry, data);
  std::uint8_t head[4];
  std::size_t have = 0;
  while (have < sizeof head) {
    std::size_t count = 0;
    const FileError error = stream.Read(std::span(head).subspan(have), count);
    // Damage shows when the member is scanned.
    if (error == MemberDamaged || error == InflateOutOfMemory) return {};
    if (error) return error;
    if (count == 0) return {};
    have += count;
  }
  zip = Get32(head) == LocalHeaderSig;
  return {};
}

// Inflates the member into `bytes`, which grow as it inflates, never past
// the size it claims and a byte; `damage` says what went wrong, if anything
// did.
FileError Inflate(ScanFile& archive, const ZipEntry& entry, std::uint64_t data,
                  std::vector<std::uint8_t>& bytes, MemberDamage& damage, bool& out_of_memory) {
  MemberStream stream(archive, entry, data);
  std::vector<std::uint8_t> block(256 * 1024);
  bytes.clear();
  for (;;) {
    std::size_t count = 0;
    const FileError error = stream.Read(block, count);
    damage = stream.damage();
    out_of_memory = error == InflateOutOfMemory;
    if (error == MemberDamaged || out_of_memory) return {};
    if (error) return error;
    if (count == 0) return {};
    bytes.insert(bytes.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(count));
  }
}

// Why the member `entry` is left unread, from its directory entry alone;
// false for one that is read.
bool LeftUnread(const ZipEntry& entry, LeftWhy& why) {
  why = (entry.flags & (FlagEncrypted | FlagStrongEncryption)) != 0 ? LeftWhy::Encrypted
                                                                    : LeftWhy::Method;
  return why == LeftWhy::Encrypted || (entry.method != Stored && entry.method != Deflated);
}

// A folder's entry holds nothing to search, and is not told.
bool HoldsNothing(const ZipEntry& entry) { return entry.IsFolder() && entry.size == 0; }

class Search {
 public:
  explicit Search(MemberVisitor& visitor) : visitor_(visitor) {}

  FileError Archive(ScanFile& archive, ZipPlan& plan, const std::string& prefix, int level);

 private:
  FileError Member(ScanFile& archive, ZipPlan& plan, std::size_t index, std::uint64_t limit,
                   const std::string& prefix, int level);
  FileError AsFile(ScanFile& archive, ZipPlan& plan, std::size_t index, std::uint64_t data,
                   const std::string& path);

  MemberVisitor& visitor_;
};

FileError Search::Archive(ScanFile& archive, ZipPlan& plan, const std::string& prefix, int level) {
  const std::vector<std::uint64_t> limits = MemberLimits(plan.directory);
  for (std::size_t i = 0; i < plan.directory.entries.size(); ++i) {
    if (const FileError error = Member(archive, plan, i, limits[i], prefix, level)) return error;
  }
  return {};
}

FileError Search::Member(ScanFile& archive, ZipPlan& plan, std::size_t index, std::uint64_t limit,
                         const std::string& prefix, int level) {
  const ZipEntry& entry = plan.directory.entries[index];
  const std::string path = prefix + entry.name;
  if (HoldsNothing(entry)) return {};
  if (LeftWhy why{}; LeftUnread(entry, why)) {
    visitor_.Left(path, why, entry.method, MemberDamage::None);
    return {};
  }
  MemberPlace place;
  if (const FileError error = PlaceMember(archive, entry, limit, place)) return error;
  if (!place.agrees) {
    visitor_.Left(path, LeftWhy::Damaged, entry.method, MemberDamage::BadHeader);
    return {};
  }
  bool zip = false;
  if (level < MostZipLevels && entry.size <= MostInnerZipSize) {
    if (const FileError error = StartsAsZip(archive, entry, place.data, zip)) return error;
  }
  if (!zip) return AsFile(archive, plan, index, place.data, path);

  auto inner = std::make_unique<ZipPlan>();
  MemberDamage damage = MemberDamage::None;
  bool out_of_memory = false;
  if (const FileError error =
          Inflate(archive, entry, place.data, inner->bytes.bytes(), damage, out_of_memory)) {
    return error;
  }
  if (out_of_memory || damage != MemberDamage::None) {
    visitor_.Left(path, out_of_memory ? LeftWhy::OutOfMemory : LeftWhy::Damaged, entry.method,
                  damage);
    return {};
  }
  ZipFound found = ZipFound::NotZip;
  if (const FileError error =
          ReadZipDirectory(inner->bytes, inner->bytes.bytes().size(), inner->directory, found)) {
    return error;
  }
  // Bytes that only start like an archive are a file like any other.
  if (found != ZipFound::Zip) return AsFile(archive, plan, index, place.data, path);
  if (const FileError error = Archive(inner->bytes, *inner, path + "/", level + 1)) return error;
  if (inner->Changes()) {
    MemberRepair repair;
    repair.entry = index;
    repair.data = place.data;
    repair.inner = std::move(inner);
    plan.repairs.push_back(std::move(repair));
  }
  return {};
}

FileError Search::AsFile(ScanFile& archive, ZipPlan& plan, std::size_t index, std::uint64_t data,
                         const std::string& path) {
  const ZipEntry& entry = plan.directory.entries[index];
  MemberFile member(archive, entry, data);
  ScanListener& listener = visitor_.Searching(path, member);
  const ScanResult result = ScanTargetFile(member, listener);
  if (result.failure != ScanFailure::None) {
    if (result.error == MemberDamaged) {
      visitor_.Left(path, LeftWhy::Damaged, entry.method, member.damage());
      return {};
    }
    if (result.error == InflateOutOfMemory) {
      visitor_.Left(path, LeftWhy::OutOfMemory, entry.method, MemberDamage::None);
      return {};
    }
    return result.error;
  }
  visitor_.Searched(path, result);
  if (!member.patches().empty()) {
    MemberRepair repair;
    repair.entry = index;
    repair.data = data;
    repair.patches = std::move(member.patches());
    plan.repairs.push_back(std::move(repair));
  }
  return {};
}

}  // namespace

FileError SearchedData(ScanFile& archive, const ZipDirectory& directory,
                       std::vector<ByteRange>& data) {
  data.clear();
  const std::vector<std::uint64_t> limits = MemberLimits(directory);
  for (std::size_t i = 0; i < directory.entries.size(); ++i) {
    const ZipEntry& entry = directory.entries[i];
    if (HoldsNothing(entry)) continue;
    MemberPlace place;
    if (const FileError error = PlaceMember(archive, entry, limits[i], place)) return error;
    if (place.data != 0) data.push_back({place.data, place.data + entry.packed});
  }
  return {};
}

FileError SearchZip(ScanFile& archive, ZipPlan& plan, MemberVisitor& visitor) {
  Search search(visitor);
  return search.Archive(archive, plan, {}, 1);
}

}  // namespace slowtick
