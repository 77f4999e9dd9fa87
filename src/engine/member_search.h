// The search of an archive's members, where the front end reads archives.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/archives.h"
#include "engine/file_error.h"
#include "engine/file_offset.h"
#include "engine/repair_file.h"
#include "engine/report_finds.h"
#include "engine/scan_file.h"
#include "engine/teller.h"
#include "engine/window_scan.h"

namespace slowtick::dialogue {

// What the search of an archive's members came to.
struct MembersSearched {
  bool failed = false;   // an error was told
  bool kept = false;     // a find was left as it is: in an archive within a member, or damaged
  bool found = false;    // a copy of either form was found
  bool already = false;  // a repaired copy was found
  FileCount changes = 0;
#ifndef SLOWTICK_DOS_ONLY
  bool partly_mended = false;  // a copy mended in part was left as it is
#endif
};

// The search of an archive's members and its rewrite, where the front end
// reads archives. The plain run is built without it (NoMembers), so that
// DOS, which reads no archive, links none of it.
class ArchiveMembers {
 public:
  static constexpr bool Searches = true;
  static constexpr bool Unwritten = false;

  /// Starts on the open `file`, before its plain pass, which goes through
  /// the file this returns, as Archives::Begin says.
  virtual ScanFile& Begin(ScanFile& file) = 0;
  /// Each block of the pass, until the file is decided.
  virtual void Take(FileOffset offset, std::span<const std::uint8_t> block) = 0;
  /// What the file is, as Archives::Open says.
  virtual ArchiveOpened Open(FileError& error, ZipUnreadable& why) = 0;
  /// Who tells the find at `offset`, as Archives::Tells says.
  virtual FindPlace Tells(FileOffset offset, FileError& error) = 0;
  /// Searches the members, tells their events, and writes the archive anew
  /// where a member changes, with the plain pass's repairs; otherwise
  /// writes those in place.
  virtual MembersSearched Run(std::string_view name, RepairFile& file, Teller& out,
                              RunMode mode) = 0;
  /// Writes the plain pass's repairs in place, after a pass that failed.
  virtual FileError WriteHeld() = 0;

 protected:
  ~ArchiveMembers() = default;
};

class MemberSearch final : public ArchiveMembers, MemberFinds, ScanListener {
 public:
  // The storage of the members' listeners is left unset until a member
  // is searched: zeroed, it cost each file of a sweep a fill of some KiB.
  // cppcheck-suppress uninitMemberVar
  explicit MemberSearch(Archives& archives) : archives_(archives) {}

  ScanFile& Begin(ScanFile& file) override { return archives_.Begin(file); }
  void Take(FileOffset offset, std::span<const std::uint8_t> block) override {
    archives_.Take(offset, block);
  }
  ArchiveOpened Open(FileError& error, ZipUnreadable& why) override {
    return archives_.Open(error, why);
  }
  FindPlace Tells(FileOffset offset, FileError& error) override {
    return archives_.Tells(offset, error);
  }
  FileError WriteHeld() override { return archives_.WriteHeld(); }

  MembersSearched Run(std::string_view name, RepairFile& file, Teller& out, RunMode mode) override;

 private:
  ScanListener& Searching(std::string_view path, ScanFile& member, bool written) override {
    return Begin(member, path, written);
  }
  ScanListener& SearchingFile(std::string_view path, std::string_view short_path, ScanFile& file,
                              OffsetMap& map) override {
    ImageFile(path, short_path);
    ScanListener& listener = Begin(file, {}, true);
    finds_->image.file = path;
    finds_->image.map = &map;
    return listener;
  }
  ScanListener& SearchingInFile(std::string_view path, std::string_view short_path,
                                std::string_view member, ScanFile& file) override {
    ImageFile(path, short_path);
    ScanListener& listener = Begin(file, member, false);
    finds_->image.file = path;
    return listener;
  }
  void ImageAsBytes(ImageUnread why, std::string_view format) override;
  void SharedBytes(std::string_view path) override;
  void Left(std::string_view path, MemberLeft why, std::uint16_t method, bool searched) override;
  FindVerdict FragmentFound(FileOffset offset) override {
    result_.found = found_ = true;
    return finds_->FragmentFound(offset);
  }
  FindVerdict AlreadyRepaired(FileOffset offset) override {
    result_.already = found_ = true;
    return finds_->AlreadyRepaired(offset);
  }
#if __STDC_HOSTED__
  FindVerdict PartlyRepaired(FileOffset offset, FragmentForm& to) override {
    (mode_.undo ? result_.already : result_.found) = found_ = true;
    return finds_->PartlyRepaired(offset, to);
  }
#endif
#ifndef SLOWTICK_DOS_ONLY
  FindVerdict Mended(FileOffset offset) override {
    result_.already = found_ = true;
    return finds_->Mended(offset);
  }
#endif
  void BlockRead(FileOffset offset, std::span<const std::uint8_t> block) override {
    finds_->BlockRead(offset, block);
  }

  // The file of a disk image whose finds come next.
  void ImageFile(std::string_view path, std::string_view short_path);

  ScanListener& Begin(ScanFile& member, std::string_view path, bool written);

  // Adds the member searched last to the result.
  void EndMember();

  Archives& archives_;
  std::string_view name_;
  Teller* out_ = nullptr;
  RunMode mode_{};
  MembersSearched result_;
  // The current member's listener, made anew in place for each member,
  // since each looks for archives in its own member.
  alignas(ReportFinds<InMember>) unsigned char storage_[sizeof(ReportFinds<InMember>)];
  ReportFinds<InMember>* finds_ = nullptr;
  // A copy of either form was found in the current member.
  bool found_ = false;
};

}  // namespace slowtick::dialogue
