/*
 * Runs the ZIP side of a scan over one file at a time. Begin resets the state and returns the
 * plain view to scan through; Open then reads the directory and, if there are members, makes the
 * plain view hold its writes back. Tells, Search and Rewrite use the plan that Open stores, so
 * they need its Members result first. The held writes end up either in the plan for Rewrite or,
 * through WriteHeld, in the file itself.
 */
#include "archive/zip_archives.h"

#include <algorithm>

#include "archive/member_file.h"
#include "engine/file_size.h"
#include "engine/fragment_signature.h"

namespace slowtick {
namespace {

// Lets the replacer write and check the rewrite without knowing the plan. It keeps references
// only, so the archive, plan and scratch files must outlive it.
class Contents final : public ArchiveContents {
 public:
  Contents(ScanFile& archive, const ZipPlan& plan, ScratchFiles& scratch)
      : archive_(archive), plan_(plan), scratch_(scratch) {}

  RewriteResult Write(ScanFile& out) override { return RewriteZip(archive_, plan_, out, scratch_); }
  RewriteResult Check(ScanFile& written, std::uint64_t size) override {
    return CheckRewrite(written, size, plan_);
  }

 private:
  ScanFile& archive_;
  const ZipPlan& plan_;
  ScratchFiles& scratch_;
};

}  // namespace

// The damage counts only when why is Damaged: Method with BadCrc still gives Method. Damaged with
// None falls through to BadHeader.
MemberLeft ZipFindsVisitor::LeftFor(LeftWhy why, MemberDamage damage) {
  switch (why) {
    case LeftWhy::Method:
      return MemberLeft::Method;
    case LeftWhy::Encrypted:
      return MemberLeft::Encrypted;
    case LeftWhy::OutOfMemory:
      return MemberLeft::OutOfMemory;
    case LeftWhy::TooDeep:
      return MemberLeft::TooDeep;
    case LeftWhy::TooLarge:
      return MemberLeft::TooLarge;
    case LeftWhy::Damaged:
      break;
  }
  switch (damage) {
    case MemberDamage::Truncated:
      return MemberLeft::Truncated;
    case MemberDamage::BadData:
      return MemberLeft::BadData;
    case MemberDamage::BadSize:
      return MemberLeft::BadSize;
    case MemberDamage::BadCrc:
      return MemberLeft::BadCrc;
    case MemberDamage::BadHeader:
    case MemberDamage::None:
      break;
  }
  return MemberLeft::BadHeader;
}

ScanListener& ZipFindsVisitor::Searching(std::string_view path, ScanFile& member, bool written) {
  // Left passes this flag on, telling whether a search had begun before the member was left, and
  // then clears it.
  searching_ = true;
  if (!image_file_.empty()) return finds_.SearchingInFile(image_file_, image_short_, path, member);
  return finds_.Searching(path, member, written);
}

void ZipFindsVisitor::SharedBytes(std::string_view path) { finds_.SharedBytes(Joined(path)); }

void ZipFindsVisitor::Left(std::string_view path, LeftWhy why, std::uint16_t method,
                           MemberDamage damage) {
  finds_.Left(Joined(path), LeftFor(why, damage), method, searching_);
  searching_ = false;
}

// With an image file set, the result points into joined_ and lasts only until the next call. Image
// file "disk" and path "a/b" give "disk/a/b"; an empty path gives "disk" alone.
std::string_view ZipFindsVisitor::Joined(std::string_view path) {
  if (image_file_.empty()) return path;
  joined_.assign(image_file_);
  if (!path.empty()) joined_.append("/").append(path);
  return joined_;
}

FileError ZipArchives::Plain::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (!holding) return file->WriteAt(offset, bytes);
  held.push_back({offset, {bytes.begin(), bytes.end()}});
  return {};
}

FileError ZipArchives::Plain::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                                     std::size_t& count) {
  if (const FileError error = file->ReadAt(offset, buffer, count)) return error;
  // Shows held writes as if they were already in the file, so a look after a repair sees the
  // repaired bytes.
  LayPatches(held, offset, buffer.first(count));
  return {};
}

ScanFile& ZipArchives::Begin(ScanFile& file) {
  file_ = &file;
  plain_.file = &file;
  plain_.holding = false;
  plain_.held.clear();
  plan_.reset();
  searched_.reset();
  FileOffset size = 0;
  const bool known = file.KnownSize(size);
  watch_.Begin(known, size);
  return plain_;
}

// NotArchive is also returned when a read fails, so the caller must look at error as well as the
// result.
ArchiveOpened ZipArchives::Open(FileError& error, ZipUnreadable& why) {
  error = {};
  why = ZipUnreadable::None;
  if (!watch_.MayBeZip()) return ArchiveOpened::NotArchive;
  FileOffset size = 0;
  error = FindFileSize(*file_, 0, size);
  if (error) return ArchiveOpened::NotArchive;
  ZipPlan plan;
  ZipFound found = ZipFound::NotZip;
  error = ReadZipDirectory(*file_, size, plan.directory, found);
  if (error || found == ZipFound::NotZip) return ArchiveOpened::NotArchive;
  why = plan.directory.unreadable;
  if (found == ZipFound::Unreadable) return ArchiveOpened::Unreadable;
  plan_.emplace(std::move(plan));
  // Set only on this path: for the other outcomes writes go on reaching the file directly.
  plain_.holding = true;
  return ArchiveOpened::Members;
}

FindPlace ZipArchives::Tells(FileOffset offset, FileError& error) {
  error = {};
  // The ranges are worked out on the first call and kept until Begin resets them for another file.
  if (!searched_) {
    error = SearchedData(*file_, plan_->directory, searched_.emplace());
    if (error) return FindPlace::Plain;
  }
  const FileOffset end = offset + FragmentLen;
  // The whole fragment must lie in one range, whose end is exclusive: with an end of 5000 the last
  // offset that counts is 5000 - FragmentLen. One that straddles an edge is Plain.
  return std::any_of(searched_->begin(), searched_->end(),
                     [&](const ByteRange& data) { return data.begin <= offset && end <= data.end; })
             ? FindPlace::Member
             : FindPlace::Plain;
}

FileError ZipArchives::Search(MemberFinds& finds) {
  ZipFindsVisitor visitor(finds);
  return SearchZip(*file_, *plan_, visitor, scratch_);
}

ReplaceReport ZipArchives::Rewrite(std::string_view name) {
  // The held writes become part of the plan before Contents is made, so both the rewrite and its
  // check work from a plan that has them.
  plan_->stub = std::move(plain_.held);
  plain_.held.clear();
  Contents contents(*file_, *plan_, scratch_);
  return replacer_.Replace(name, contents);
}

FileError ZipArchives::WriteHeld() {
  // The writes below go to file_ itself, since plain_ is still holding and would only collect them
  // again.
  std::vector<Patch> held = std::move(plain_.held);
  plain_.held.clear();
  for (const Patch& patch : held) {
    // The bytes it replaces, put back where a write fails part way, as the
    // pass puts them back in a file of its own.
    std::vector<std::uint8_t> was(patch.bytes.size());
    bool whole = false;
    if (const FileError error = ReadExactly(*file_, patch.offset, was, whole)) return error;
    if (const FileError error = file_->WriteAt(patch.offset, patch.bytes)) {
      // Put back only if was had been read in full, as its unread part is zeros. Patches written
      // before the failing one stay in the file, and the first error is returned whether or not
      // this write succeeds.
      if (whole) (void)file_->WriteAt(patch.offset, was);
      return error;
    }
  }
  return {};
}

std::string_view ZipArchives::Reason(FileError error) { return replacer_.Reason(error); }

}  // namespace slowtick
