#include "archive/zip_search.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <string>

#include "archive/member_file.h"
#include "archive/spill_file.h"
#include "engine/exe_header.h"
#include "engine/fragment_signature.h"

namespace slowtick {
namespace {

// What a member's first bytes say it may be.
enum class Looks : std::uint8_t {
  File,
  Zip,      // a local header, as an archive starts
  Program,  // a DOS executable, which may be a self-extractor with an archive at its end
};

FileError FirstBytes(ScanFile& archive, const ZipEntry& entry, std::uint64_t data, Looks& looks) {
  looks = Looks::File;
  MemberStream stream(archive, entry, data);
  std::uint8_t head[4];
  std::size_t have = 0;
  while (have < sizeof head) {
    std::size_t count = 0;
    const FileError error = stream.Read(std::span(head).subspan(have), count);
    // Damage shows when the member is scanned.
    if (error == MemberDamaged || error == InflateOutOfMemory) return {};
    if (error) return error;
    if (count == 0) break;
    have += count;
  }
  if (have == sizeof head && Get32(head) == LocalHeaderSig) {
    looks = Looks::Zip;
  } else if (have >= exe_header::Mark.size() &&
             std::equal(exe_header::Mark.begin(), exe_header::Mark.end(), head)) {
    looks = Looks::Program;
  }
  return {};
}

// Whether the member's last bytes hold an end record's signature, as a
// self-extractor's do: found by inflating it to its end through a watch. A
// damaged member holds none; its scan shows the damage.
FileError TailMayBeZip(ScanFile& archive, const ZipEntry& entry, std::uint64_t data, bool& may_be) {
  class Watched final : public ScanFile {
   public:
    FileError Read(std::span<std::uint8_t>, std::size_t& count) override {
      count = 0;
      return {};
    }
    FileError WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
      watch.Take(offset, bytes);
      return {};
    }
    FileError ReadAt(std::uint64_t, std::span<std::uint8_t>, std::size_t& count) override {
      count = 0;
      return {};
    }
    ZipEndWatch watch;
  };
  Watched watched;
  watched.watch.Begin(true, entry.size);
  const Inflated inflated = InflateMember(archive, entry, data, watched);
  may_be = inflated.Whole() && watched.watch.MayBeZip();
  return inflated.error;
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

// The first `size` bytes of a file, scanned as a file of their own: a
// member inflated into a copy, or a self-extractor's program before its
// archive. The repairs are kept as patches, as a member's are.
class PatchedFile final : public ScanFile {
 public:
  PatchedFile(ScanFile& file, std::uint64_t size) : file_(file), size_(size) {}

  FileError Read(std::span<std::uint8_t> buffer, std::size_t& count) override {
    if (const FileError error = ReadAt(position_, buffer, count)) return error;
    position_ += count;
    return {};
  }
  FileError WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    if (offset > size_ || bytes.size() > size_ - offset) return MemberFile::OutOfRange;
    patches_.push_back({offset, {bytes.begin(), bytes.end()}});
    return {};
  }
  FileError ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                   std::size_t& count) override {
    count = 0;
    if (offset >= size_) return {};
    const auto ask =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size_ - offset));
    if (const FileError error = file_.ReadAt(offset, buffer.first(ask), count)) return error;
    LayPatches(patches_, offset, buffer.first(count));
    return {};
  }
  bool KnownSize(FileOffset& size) override {
    size = size_;
    return true;
  }

  std::vector<Patch>& patches() { return patches_; }

 private:
  ScanFile& file_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
  std::vector<Patch> patches_;
};

// The finds of a member scanned as a file, held until the scan has read
// it to its end: their looks then read the member's end records from the
// tail that the member file kept, where at the find they would inflate it
// again, and a damaged member's finds are not told. Past MostHeldFinds the
// held ones are told at once, and every later one as it is found, so that
// memory stays bounded.
class HeldFinds final : public ScanListener {
 public:
  HeldFinds(ScanListener& listener, ScanFile& member) : listener_(listener), member_(member) {}

  FindVerdict FragmentFound(FileOffset offset) override { return Hold({offset, false, false}); }
  FindVerdict AlreadyRepaired(FileOffset offset) override { return Hold({offset, true, false}); }
  FindVerdict Mended(FileOffset offset) override { return Hold({offset, true, true}); }
  void BlockRead(FileOffset offset, std::span<const std::uint8_t> bytes) override {
    listener_.BlockRead(offset, bytes);
  }

  /// What the scan that ended with `scanned` comes to once the held finds
  /// are told and repaired as their listener decides; they are told only
  /// after a scan that read the member whole.
  ScanResult Told(ScanResult scanned) {
    if (scanned.failure == ScanFailure::None) {
      if (const FileError error = TellHeld()) {
        scanned.failure = ScanFailure::Read;
        scanned.error = error;
      }
    }
    scanned.AnyRepaired = told_.AnyRepaired;
    scanned.AnyKept = told_.AnyKept;
    scanned.AnyUndone = told_.AnyUndone;
    return scanned;
  }

 private:
  struct Find {
    FileOffset offset;
    bool repaired;
    bool mended;  // its delays too, which its listener changes itself
  };

  FindVerdict Hold(Find find) {
    if (!passing_ && held_.size() < MostHeldFinds) {
      held_.push_back(find);
      return {false, {}};
    }
    if (!passing_) {
      passing_ = true;
      if (const FileError error = TellHeld()) return {false, error};
    }
    const FindVerdict verdict = Tell(find);
    return {false, verdict.error};
  }

  // Tells `find` and, where its listener lets it, writes its repair or its
  // undo into the member, as the scan writes them.
  FindVerdict Tell(Find find) {
    if (find.mended) return {false, listener_.Mended(find.offset).error};
    const FindVerdict verdict = find.repaired ? listener_.AlreadyRepaired(find.offset)
                                              : listener_.FragmentFound(find.offset);
    if (verdict.error) return verdict;
    if (!verdict.repair) {
      told_.AnyKept = told_.AnyKept || !find.repaired;
      return verdict;
    }
    // Only the changed span is written, and it holds no wildcard.
    std::array<std::uint8_t, FragmentLen> fragment{};
    if (find.repaired) {
      UnpatchFragment(fragment);
      told_.AnyUndone = true;
      return {true, WriteUndo(member_, find.offset, fragment)};
    }
    PatchFragment(fragment);
    told_.AnyRepaired = true;
    return {true, WriteBack(member_, find.offset, fragment)};
  }

  FileError TellHeld() {
    for (const Find& find : held_) {
      if (const FileError error = Tell(find).error) return error;
    }
    held_.clear();
    return {};
  }

  ScanListener& listener_;
  ScanFile& member_;
  std::vector<Find> held_;
  bool passing_ = false;
  ScanResult told_;
};

class Search {
 public:
  Search(MemberVisitor& visitor, ScratchFiles& scratch) : visitor_(visitor), scratch_(scratch) {}

  // Searches the members of `plan`'s archive `archive`, whose repairs are
  // written only where `written`.
  FileError Archive(ScanFile& archive, ZipPlan& plan, const std::string& prefix, int level,
                    bool written);

 private:
  FileError Member(ScanFile& archive, ZipPlan& plan, std::size_t index, std::uint64_t limit,
                   const std::string& prefix, int level, bool written);
  FileError AsFile(ScanFile& archive, ZipPlan& plan, std::size_t index, std::uint64_t data,
                   const std::string& path, bool written);
  // Scans the first `size` bytes of `file` as the file `path` and adds
  // their repairs to `patches`.
  FileError Scan(ScanFile& file, std::uint64_t size, const std::string& path,
                 std::vector<Patch>& patches, bool written);

  MemberVisitor& visitor_;
  ScratchFiles& scratch_;
  // What is left of MostInnerZipBytes.
  std::uint64_t room_ = MostInnerZipBytes;
};

// Which entries are searched, one for each local header: of the entries of
// one header, the first whose header agrees with it, or else the first.
// `shared` where members share their bytes: entries of one header, or one
// whose data, after at least a header's fixed part, reaches the next.
FileError Records(ScanFile& archive, const ZipDirectory& d, std::vector<bool>& searched,
                  bool& shared) {
  const std::vector<ZipEntry>& entries = d.entries;
  searched.assign(entries.size(), true);
  shared = false;
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&entries](std::size_t a, std::size_t b) {
    return entries[a].local < entries[b].local;
  });
  for (std::size_t i = 0; i < order.size();) {
    const std::uint64_t local = entries[order[i]].local;
    std::size_t end = i + 1;
    while (end < order.size() && entries[order[end]].local == local) ++end;
    if (end < order.size()) {
      // A member's data begins a local header's fixed part after the
      // header at the earliest.
      const std::uint64_t room = entries[order[end]].local - local;
      for (std::size_t k = i; k < end; ++k) {
        const std::uint64_t packed = entries[order[k]].packed;
        shared = shared || room < LocalHeaderSize || packed > room - LocalHeaderSize;
      }
    }
    if (end - i > 1) {
      shared = true;
      std::size_t chosen = order[i];
      for (std::size_t k = i; k < end; ++k) {
        MemberPlace place;
        if (const FileError error = PlaceMember(archive, entries[order[k]], d.directory, place)) {
          return error;
        }
        if (place.agrees) {
          chosen = order[k];
          break;
        }
      }
      for (std::size_t k = i; k < end; ++k) searched[order[k]] = order[k] == chosen;
    }
    i = end;
  }
  return {};
}

FileError Search::Archive(ScanFile& archive, ZipPlan& plan, const std::string& prefix, int level,
                          bool written) {
  std::vector<std::uint64_t> limits = MemberLimits(plan.directory);
  std::vector<bool> searched;
  bool shared = false;
  if (const FileError error = Records(archive, plan.directory, searched, shared)) return error;
  if (shared) {
    visitor_.SharedBytes(
        std::string_view(prefix).substr(0, prefix.empty() ? 0 : prefix.size() - 1));
    // Each member as far as the directory, since the next one's header may
    // lie in its data.
    limits.assign(limits.size(), plan.directory.directory);
    written = false;
  }
  for (std::size_t i = 0; i < plan.directory.entries.size(); ++i) {
    if (!searched[i]) continue;
    if (const FileError error = Member(archive, plan, i, limits[i], prefix, level, written)) {
      return error;
    }
  }
  // Whatever a visitor decided, bytes that two members share are written
  // for neither.
  if (!written) plan.repairs.clear();
  return {};
}

FileError Search::Member(ScanFile& archive, ZipPlan& plan, std::size_t index, std::uint64_t limit,
                         const std::string& prefix, int level, bool written) {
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
  Looks looks = Looks::File;
  if (const FileError error = FirstBytes(archive, entry, place.data, looks)) return error;
  if (looks == Looks::File) return AsFile(archive, plan, index, place.data, path, written);

  if (level == MostZipLevels || entry.size > room_) {
    // A program is left only where it is a self-extractor, which shows at
    // its end.
    if (looks == Looks::Program) {
      bool may_be = false;
      if (const FileError error = TailMayBeZip(archive, entry, place.data, may_be)) return error;
      if (!may_be) return AsFile(archive, plan, index, place.data, path, written);
    }
    visitor_.Left(path, level == MostZipLevels ? LeftWhy::TooDeep : LeftWhy::TooLarge, entry.method,
                  MemberDamage::None);
    return {};
  }

  SpillFile copy(scratch_);
  const Inflated inflated = InflateMember(archive, entry, place.data, copy);
  if (inflated.error) return inflated.error;
  if (!inflated.Whole()) {
    // A program's damage shows where its scan reaches it, as any file's.
    if (looks == Looks::Program) return AsFile(archive, plan, index, place.data, path, written);
    visitor_.Left(path, inflated.out_of_memory ? LeftWhy::OutOfMemory : LeftWhy::Damaged,
                  entry.method, inflated.damage);
    return {};
  }
  auto inner = std::make_unique<ZipPlan>();
  ZipFound found = ZipFound::NotZip;
  if (const FileError error = ReadZipDirectory(copy, copy.size(), inner->directory, found)) {
    return error;
  }
  // Bytes that only start like an archive are a file like any other, read
  // from the copy rather than inflated again.
  MemberRepair repair;
  repair.entry = index;
  repair.data = place.data;
  if (found != ZipFound::Zip) {
    if (const FileError error = Scan(copy, copy.size(), path, repair.patches, written)) {
      return error;
    }
    if (!repair.patches.empty()) plan.repairs.push_back(std::move(repair));
    return {};
  }
  room_ -= entry.size;
  // A self-extractor's program, before its archive, is searched as any
  // file.
  if (inner->directory.start > 0) {
    if (const FileError error = Scan(copy, inner->directory.start, path, inner->stub, written)) {
      return error;
    }
  }
  if (const FileError error = Archive(copy, *inner, path + "/", level + 1, written)) {
    return error;
  }
  if (inner->Changes()) {
    repair.inner = std::move(inner);
    plan.repairs.push_back(std::move(repair));
  }
  return {};
}

FileError Search::Scan(ScanFile& file, std::uint64_t size, const std::string& path,
                       std::vector<Patch>& patches, bool written) {
  PatchedFile scanned(file, size);
  ScanListener& listener = visitor_.Searching(path, scanned, written);
  const ScanResult result = ScanTargetFile(scanned, listener);
  if (result.failure != ScanFailure::None) return result.error;
  visitor_.Searched(path, result);
  patches = std::move(scanned.patches());
  return {};
}

FileError Search::AsFile(ScanFile& archive, ZipPlan& plan, std::size_t index, std::uint64_t data,
                         const std::string& path, bool written) {
  const ZipEntry& entry = plan.directory.entries[index];
  MemberFile member(archive, entry, data);
  HeldFinds finds(visitor_.Searching(path, member, written), member);
  const ScanResult result = finds.Told(ScanTargetFile(member, finds));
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

FileError SearchZip(ScanFile& archive, ZipPlan& plan, MemberVisitor& visitor,
                    ScratchFiles& scratch) {
  Search search(visitor, scratch);
  return search.Archive(archive, plan, {}, 1, true);
}

}  // namespace slowtick
