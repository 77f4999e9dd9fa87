#include "archive/zip_search.h"

#include <string>

#include "archive/member_file.h"
#include "archive/spill_file.h"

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

class Search {
 public:
  Search(MemberVisitor& visitor, ScratchFiles& scratch) : visitor_(visitor), scratch_(scratch) {}

  FileError Archive(ScanFile& archive, ZipPlan& plan, const std::string& prefix, int level);

 private:
  FileError Member(ScanFile& archive, ZipPlan& plan, std::size_t index, std::uint64_t limit,
                   const std::string& prefix, int level);
  FileError AsFile(ScanFile& archive, ZipPlan& plan, std::size_t index, std::uint64_t data,
                   const std::string& path);

  MemberVisitor& visitor_;
  ScratchFiles& scratch_;
  // What is left of MostInnerZipBytes.
  std::uint64_t room_ = MostInnerZipBytes;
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
  if (entry.IsFolder() && entry.size == 0) return {};
  if ((entry.flags & (FlagEncrypted | FlagStrongEncryption)) != 0) {
    visitor_.Left(path, LeftWhy::Encrypted, entry.method, MemberDamage::None);
    return {};
  }
  if (entry.method != Stored && entry.method != Deflated) {
    visitor_.Left(path, LeftWhy::Method, entry.method, MemberDamage::None);
    return {};
  }
  MemberPlace place;
  if (const FileError error = PlaceMember(archive, entry, limit, place)) return error;
  if (!place.agrees) {
    visitor_.Left(path, LeftWhy::Damaged, entry.method, MemberDamage::BadHeader);
    return {};
  }
  bool zip = false;
  if (const FileError error = StartsAsZip(archive, entry, place.data, zip)) return error;
  if (!zip) return AsFile(archive, plan, index, place.data, path);
  if (level == MostZipLevels || entry.size > room_) {
    visitor_.Left(path, level == MostZipLevels ? LeftWhy::TooDeep : LeftWhy::TooLarge,
                  entry.method, MemberDamage::None);
    return {};
  }

  SpillFile copy(scratch_);
  const Inflated inflated = InflateMember(archive, entry, place.data, copy);
  if (inflated.error) return inflated.error;
  if (!inflated.Whole()) {
    visitor_.Left(path, inflated.out_of_memory ? LeftWhy::OutOfMemory : LeftWhy::Damaged,
                  entry.method, inflated.damage);
    return {};
  }
  auto inner = std::make_unique<ZipPlan>();
  ZipFound found = ZipFound::NotZip;
  if (const FileError error = ReadZipDirectory(copy, copy.size(), inner->directory, found)) {
    return error;
  }
  // Bytes that only start like an archive are a file like any other.
  if (found != ZipFound::Zip) return AsFile(archive, plan, index, place.data, path);
  room_ -= entry.size;
  if (const FileError error = Archive(copy, *inner, path + "/", level + 1)) return error;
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

FileError SearchZip(ScanFile& archive, ZipPlan& plan, MemberVisitor& visitor,
                    ScratchFiles& scratch) {
  Search search(visitor, scratch);
  return search.Archive(archive, plan, {}, 1);
}

}  // namespace slowtick
