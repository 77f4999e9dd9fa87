#include "engine/dialogue.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "engine/archive_check.h"
#include "engine/archives.h"
#include "engine/file_offset.h"
#include "engine/image_mark.h"
#include "engine/packer_probe.h"
#include "engine/same_text.h"
#include "engine/switch_table.h"
#include "engine/text_report.h"
#include "engine/window_scan.h"

namespace slowtick {
namespace {

using RunMode = SweepModes;

// Tells a run's events through one Event that lives as long as the run:
// each event sets only the fields its kind names. One Event built per
// event would cost the DOS program more than the rest of its dialogue.
class Teller {
 public:
  // Out of line: the Event's fields set in place at each Teller made would
  // take the DOS program some 150 bytes every time.
  [[gnu::noinline]] explicit Teller(Report& out) : out_(out) {}

  /// The fields of the next event.
  Event event;
  /// A run over one file, where a folder's name calls for a sweep.
  bool one_file = false;

  void Tell(EventKind kind) {
    event.kind = kind;
    out_.Tell(event);
    // A string is set for the one event that carries it: the memory it
    // views, such as a member's path, may be gone by the next.
    event.name = event.member = event.detail = event.packer = event.reason = {};
  }
  // Out of line, as the others that most places call, for the room of the
  // DOS program: 16-bit code takes more bytes to set the fields in place
  // than to pass them.
  [[gnu::noinline]] void Tell(EventKind kind, std::string_view name) {
    event.name = name;
    Tell(kind);
  }
  /// The step `step` failed for `name` with the system's `reason`, or with
  /// the dialogue's own `why`.
  [[gnu::noinline]] void Failed(FailedStep step, std::string_view name, std::string_view reason,
                                FailedWhy why = FailedWhy::System) {
    event.step = step;
    event.why = why;
    event.reason = reason;
    Tell(EventKind::Failed, name);
  }
  bool Lost() { return out_.OutputLost(); }

 private:
  Report& out_;
};

// The failed step of a replacement, for --unpack and an archive's rewrite
// alike, told as the report names it.
void TellReplaceFailed(Teller& out, std::string_view name, const ReplaceReport& replaced,
                       std::string_view reason) {
  switch (replaced.failed) {
    case ReplaceReport::None:
      break;
    case ReplaceReport::NotRegular:
      out.Failed(FailedStep::Replacing, name, {}, FailedWhy::ArchiveNotRegular);
      break;
    case ReplaceReport::MoreThanOneName:
      out.Failed(FailedStep::Replacing, name, {}, FailedWhy::ArchiveMoreThanOneName);
      break;
    case ReplaceReport::Reading:
      out.Failed(FailedStep::Reading, name, reason);
      break;
    case ReplaceReport::CreatingTemporary:
    case ReplaceReport::WritingTemporary:
      out.event.detail = replaced.folder;
      out.Failed(replaced.failed == ReplaceReport::CreatingTemporary ? FailedStep::CreatingTemporary
                                                                     : FailedStep::WritingTemporary,
                 name, reason);
      break;
    case ReplaceReport::Checking:
      out.Failed(FailedStep::Replacing, name, {}, FailedWhy::ArchiveWrong);
      break;
    case ReplaceReport::KeepingBackup:
      out.event.detail = replaced.backup;
      out.Failed(FailedStep::MakingBackup, name, reason);
      break;
    case ReplaceReport::Changed:
      out.Failed(FailedStep::Replacing, name, {}, FailedWhy::NameChanged);
      break;
    case ReplaceReport::Replacing:
      out.Failed(FailedStep::Replacing, name, reason);
      break;
  }
}

struct NoMembers {
  // cppcheck-suppress unusedStructMember
  static constexpr bool Searches = false;
  // cppcheck-suppress unusedStructMember
  static constexpr bool Unwritten = false;
};

// The finds of a member of an archive, which may be one that is never
// written: apart from the plain run's, so that DOS carries none of it.
struct InMember {
  // cppcheck-suppress unusedStructMember
  static constexpr bool Searches = false;
  // cppcheck-suppress unusedStructMember
  static constexpr bool Unwritten = true;
};

// Where the finds of a file inside a disk image lie in the image, and the
// plain pass's count of those outside any of the image's files; nothing in
// the plain run, which reads no image.
struct NoImage {};
struct ImagePlace {
  /// The file of the image, or empty.
  // cppcheck-suppress unusedStructMember
  std::string_view file;
  OffsetMap* map = nullptr;
  FileCount outside = 0;
};

// Reports each find and each repaired copy, and keeps them from being
// written where they lie inside an archive, whose checksums a change would
// break. In a member of an archive that is written anew, each copy names
// the member; where the archive's members are searched of their own
// (`members`, an ArchiveMembers), the plain pass leaves the finds inside
// the archive to them.
template <typename Members = NoMembers>
class ReportFinds final : public ScanListener {
 public:
  /// `written` false leaves every find as one inside an archive.
  ReportFinds(Teller& out, std::string_view name, ScanFile& file, RunMode mode,
              std::string_view member = {}, Members* members = nullptr, bool written = true)
      : out_(out),
        name_(name),
        archive_(file),
        mode_(mode),
        member_(member),
#ifndef SLOWTICK_DOS_ONLY
        file_(file),
#endif
        undecided_(members),
        written_(written),
        // Value-initialised: zeroed as a whole, padding and all, by one
        // fill, where field by field took the DOS program 144 bytes more.
        probe() {
  }

  FindVerdict FragmentFound(FileOffset offset) override { return Copy(offset, false); }
  FindVerdict AlreadyRepaired(FileOffset offset) override { return Copy(offset, true); }
#if __STDC_HOSTED__
  // Finished as a copy of the form that the run changes.
  FindVerdict PartlyRepaired(FileOffset offset, FragmentForm& to) override {
    to = mode_.undo ? FragmentForm::Unrepaired : FragmentForm::Repaired;
    return Copy(offset, mode_.undo);
  }
#endif
#ifndef SLOWTICK_DOS_ONLY
  FindVerdict Mended(FileOffset offset) override {
    if (const FileError error = Decide()) return {false, error};
    return Delays(offset);
  }
#endif
  void BlockRead(FileOffset offset, std::span<const std::uint8_t> block) override {
    // A run that reads no image (DOS's) writes into none: a file system's
    // bytes may be anything's, and a CD's sectors carry their own parity.
    // Both marks lie before any file's bytes.
    if constexpr (!Members::Searches && !Members::Unwritten) {
      disk_image = disk_image || ShowsDiskImage(offset, block);
    }
    probe.Take(offset, block);
    bytes += block.size();
    if constexpr (Members::Searches) {
      if (undecided_ != nullptr) undecided_->Take(offset, block);
    }
  }

  /// Decides, once, whether the file is an archive whose members are
  /// searched: at the pass's first copy, before anything is written, or
  /// after a pass without one. An error is a failed read.
  [[nodiscard]] FileError Decide() {
    FileError error;
    if constexpr (Members::Searches) {
      if (undecided_ != nullptr) {
        ZipUnreadable why = ZipUnreadable::None;
        const ArchiveOpened opened = undecided_->Open(error, why);
        if (opened == ArchiveOpened::Members) members_ = undecided_;
        if (opened == ArchiveOpened::Unreadable) {
          out_.event.unreadable = why;
          out_.Tell(EventKind::DirectoryUnreadable, name_);
          // Its members go unsearched, as a damaged member's do.
          kept_in_archive = true;
        }
      }
      undecided_ = nullptr;
    }
    return error;
  }
  /// Whether Decide found an archive whose members are searched.
  [[nodiscard]] bool SearchesMembers() const { return members_ != nullptr; }

  /// A find or a repaired copy was left as it is because it lies in an archive.
  bool kept_in_archive = false;
  /// The file is a disk image, which this front end leaves as it is.
  bool disk_image = false;
  /// The copies repaired or undone, or that would be.
  FileCount changes = 0;
  /// The bytes read.
  FileOffset bytes = 0;
  [[no_unique_address]] std::conditional_t<Members::Searches || Members::Unwritten, ImagePlace,
                                           NoImage>
      image;
#ifndef SLOWTICK_DOS_ONLY
  /// A copy mended in part is left as it is: the run did not mend.
  bool partly_mended = false;
  /// The error that a find's listener gave was a write's.
  bool write_failed = false;
#endif

 private:
  // Whether the archive's member search tells the copy at `offset`, in its
  // member; `outside` is set where it lies in a disk image outside its files.
  bool Theirs(FileOffset offset, bool& outside, FileError& error) {
    if constexpr (Members::Searches) {
      if (members_ != nullptr) {
        const FindPlace place = members_->Tells(offset, error);
        outside = place == FindPlace::OutsideFiles;
        return error || place == FindPlace::Member;
      }
    }
    return false;
  }

  // One function for both forms, so that the DOS program stays small: a
  // repair changes finds, an undo repaired copies, and each leaves the other
  // form as it is.
  FindVerdict Copy(FileOffset offset, bool repaired) {
    if (const FileError error = Decide()) return {false, error};
#ifndef SLOWTICK_DOS_ONLY
    if (mode_.mend_delays) return Delays(offset);
#endif
    bool outside = false;
    FileError error;
    if (Theirs(offset, outside, error)) return {false, error};
    Event& event = out_.event;
    event.change = CopyChange::LeftAsItIs;
    event.offset = offset;
    event.member = member_;
#ifndef SLOWTICK_DOS_ONLY
    InImage(offset, outside);
#endif
    FindVerdict verdict{false, {}};
    if (repaired == mode_.undo) {
      const ArchivePlace place = archive_.Place(offset);
      if (place.error) return {false, place.error};
      // A disk image keeps no checksum of the bytes outside its files,
      // whatever the image's own bytes look like.
      bool left = place.inside && !outside;
      if constexpr (Members::Unwritten) left = left || !written_;
      if (disk_image) {
        event.change = CopyChange::InDiskImage;
        kept_in_archive = true;
      } else if (left) {
        event.change = CopyChange::InArchive;
        if (member_.empty()) event.member = place.member;
        kept_in_archive = true;
      } else {
        ++changes;
        if constexpr (Members::Searches) image.outside += outside ? 1 : 0;
        event.change = mode_.dry_run ? CopyChange::WouldChange : CopyChange::Changed;
        verdict.repair = !mode_.dry_run;
      }
    }
    out_.Tell(repaired ? EventKind::Repaired : EventKind::Fragment, name_);
    return verdict;
  }

#ifndef SLOWTICK_DOS_ONLY
  // Where in a disk image the copy at `offset` lies, for the event.
  void InImage(FileOffset offset, bool outside) {
    if constexpr (Members::Searches || Members::Unwritten) {
      Event& event = out_.event;
      event.outside = outside;
      event.detail = image.file;
      event.image_offset = image.map != nullptr ? image.map->Outer(offset) : offset;
    }
  }

  // Whether a change of the copy at `offset` may be written: not where it
  // lies inside an archive that is not written anew. Sets the event's change.
  // Copy has these lines of its own: a call of this from it would cost the
  // DOS program 16 bytes.
  bool MayChange(FileOffset offset, bool outside, FileError& error) {
    Event& event = out_.event;
    const ArchivePlace place = archive_.Place(offset);
    error = place.error;
    if (error) return false;
    bool left = place.inside && !outside;
    if constexpr (Members::Unwritten) left = left || !written_;
    if (left) {
      event.change = CopyChange::InArchive;
      if (member_.empty()) event.member = place.member;
      kept_in_archive = true;
      return false;
    }
    ++changes;
    if constexpr (Members::Searches) image.outside += outside ? 1 : 0;
    event.change = mode_.dry_run ? CopyChange::WouldChange : CopyChange::Changed;
    return !mode_.dry_run;
  }

  // A copy whose delays are looked at: every copy with --fix-delay, and a
  // copy whose fragment is mended in any run.
  FindVerdict Delays(FileOffset offset) {
    bool outside = false;
    FileError error;
    if (Theirs(offset, outside, error)) return {false, error};
    DelayPlaces places;
    if ((error = FindDelayPlaces(file_, offset, places))) return {false, error};
    // A copy that a stopped run left half repaired is finished as one of
    // the form that the run changes, as without --fix-delay.
    if (places.fragment_mixed) {
      places.fragment_form = mode_.undo ? PlaceForm::Repaired : PlaceForm::Shipped;
    }
    Event& event = out_.event;
    event.change = CopyChange::LeftAsItIs;
    event.offset = offset;
    event.member = member_;
    InImage(offset, outside);
    event.delays_left = places.left;
    event.delays = places.Found() ? DelayChange::Mended : DelayChange::NotMended;
    const bool shipped = places.fragment_form == PlaceForm::Shipped;
    const bool any_mended = places.Found() && (places.AllMended() || places.PartlyMended());
    // An undo tells a copy with a mended place as one it undoes, whatever
    // its fragment.
    const EventKind kind =
        shipped && !(mode_.undo && any_mended) ? EventKind::Fragment : EventKind::Repaired;
    FindVerdict verdict{false, {}};
    if (mode_.undo) {
      if (any_mended) {
        event.delays = DelayChange::None;
        if (MayChange(offset, outside, error)) error = WriteUnmend(file_, places);
      } else if (places.fragment_form != PlaceForm::Mended) {
        // The seed's copies, undone as without --fix-delay.
        event.delays = DelayChange::None;
        if (places.fragment_form == PlaceForm::Repaired)
          verdict.repair = MayChange(offset, outside, error);
      }
    } else if (places.Found() && !places.AllMended()) {
      if (!mode_.mend_delays) {
        event.delays = DelayChange::PartlyMended;
        partly_mended = true;
      } else if (MayChange(offset, outside, error)) {
        error = WriteMend(file_, places);
      }
    } else if (shipped) {
      verdict.repair = MayChange(offset, outside, error);
    }
    if (error) {
      write_failed = event.change == CopyChange::Changed;
      event.delays = DelayChange::None;
      return {false, error};
    }
    out_.Tell(kind, name_);
    event.delays = DelayChange::None;
    return verdict;
  }
#endif

  Teller& out_;
  std::string_view name_;
  ArchiveCheck archive_;
  RunMode mode_;
  std::string_view member_;
#ifndef SLOWTICK_DOS_ONLY
  ScanFile& file_;
#endif
  Members* undecided_;
  // The archive's members, once Decide found them searched.
  Members* members_ = nullptr;
  bool written_;

 public:
  // Last, behind the fields each find uses: 4 KiB in front of them would
  // make every use of theirs in DOS's 16-bit code longer.
  PackerProbe probe;
};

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

  MembersSearched Run(std::string_view name, RepairFile& file, Teller& out, RunMode mode) override {
    name_ = name;
    out_ = &out;
    mode_ = mode;
    result_ = {};
    if (const FileError error = archives_.Search(*this)) {
      finds_ = nullptr;
      // The pass's own repairs stand, as in a file that is no archive; the
      // failed read is the error to tell.
      (void)archives_.WriteHeld();
      out.Failed(FailedStep::Reading, name, file.Reason(error));
      result_.failed = true;
      return result_;
    }
    EndMember();
    if (mode.dry_run) return result_;
    // A program's repairs alone are written in place, as in any file: a
    // rewrite of the whole archive would cost more and be no safer.
    if (!archives_.Changes()) {
      if (const FileError error = archives_.WriteHeld()) {
        out.Failed(FailedStep::Writing, name, file.Reason(error));
        result_.failed = true;
      }
      return result_;
    }
    const ReplaceReport rewritten = archives_.Rewrite(name);
    result_.failed = rewritten.failed != ReplaceReport::None;
    TellReplaceFailed(out, name, rewritten, archives_.Reason(rewritten.error));
    return result_;
  }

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
  void ImageAsBytes(ImageUnread why, std::string_view format) override {
    EndMember();
#ifndef SLOWTICK_DOS_ONLY
    out_->event.image = why;
#else
    (void)why;
#endif
    out_->event.detail = format;
    out_->Tell(EventKind::ImageAsBytes, name_);
  }
  void SharedBytes(std::string_view path) override {
    EndMember();
    out_->event.member = path;
    out_->Tell(EventKind::MembersShareBytes, name_);
  }
  void Left(std::string_view path, MemberLeft why, std::uint16_t method, bool searched) override {
    // A damaged member's finds are not written, so they count as left.
    if (searched) finds_ = nullptr;
    EndMember();
    Event& event = out_->event;
    event.member = path;
    event.left = why;
    event.method = method;
    out_->Tell(EventKind::MemberLeft, name_);
    // A member that slowtick does not inflate is a file it does not know;
    // any other left unsearched may hold a copy that stays unrepaired.
    if (searched || (why != MemberLeft::Method && why != MemberLeft::Encrypted)) {
      result_.kept = true;
    }
  }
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
  void ImageFile(std::string_view path, std::string_view short_path) {
    EndMember();
    out_->event.detail = path;
    out_->event.member = short_path;
    out_->Tell(EventKind::ImageFile, name_);
  }

  ScanListener& Begin(ScanFile& member, std::string_view path, bool written) {
    EndMember();
    finds_ =
        new (storage_) ReportFinds<InMember>(*out_, name_, member, mode_, path, nullptr, written);
    found_ = false;
    return *this;
  }

  // Adds the member searched last to the result.
  void EndMember() {
    if (finds_ == nullptr) return;
    result_.changes += finds_->changes;
    result_.kept = result_.kept || finds_->kept_in_archive;
#ifndef SLOWTICK_DOS_ONLY
    result_.partly_mended = result_.partly_mended || finds_->partly_mended;
#endif
    // A disk image's file is a program of its own, whose packing shows as
    // a file's does; a member of an archive in it is not written anyway.
    const std::string_view packer = finds_->probe.Packer();
    if (!found_ && !packer.empty() && finds_->image.map != nullptr) {
      out_->event.detail = finds_->image.file;
      out_->event.packer = packer;
      out_->Tell(EventKind::ImageFilePacked, name_);
    }
    finds_ = nullptr;
  }

  Archives& archives_;
  std::string_view name_;
  Teller* out_ = nullptr;
  RunMode mode_{};
  MembersSearched result_;
  // The current member's listener, made anew in place for each member,
  // since each looks for archives in its own member.
  alignas(ReportFinds<InMember>) unsigned char storage_[sizeof(ReportFinds<InMember>)]{};
  ReportFinds<InMember>* finds_ = nullptr;
  // A copy of either form was found in the current member.
  bool found_ = false;
};

// The end of a file's events, with what it came to.
void TellEnd(Teller& out, std::string_view name, SweepFileResult result, bool completed) {
  out.event.outcome = result.outcome;
  out.event.completed = completed;
  out.event.changes = result.changes;
  out.event.bytes = result.bytes;
  out.Tell(EventKind::FileEnd, name);
}

// The search of one file: its exit code and what the sweep counts it as.
struct Searched {
  int code;
  SweepFileResult result;
  bool completed;
};

constexpr Searched Failed = {ExitFileError, {SweepOutcome::Failed, 0, 0}, false};

// The operation that stopped a pass, as the error line names it.
FailedStep Doing(ScanFailure failure) {
  return failure == ScanFailure::Read ? FailedStep::Reading : FailedStep::Writing;
}

// The file that the plain pass reads and writes through.
template <typename Members>
ScanFile& PlainFile(RepairFile& file, Members* members) {
  if constexpr (Members::Searches) {
    if (members != nullptr) return members->Begin(file);
  }
  return file;
}

// A file's events between its FileBegin and its FileEnd. Where `members`
// opens the file as an archive, the plain pass searches only its bytes
// outside the archive (a stub), and the members are searched after it.
// The file is opened as one at the pass's first find, or after the pass,
// so that a file whose blocks show no archive's end is not read again.
template <typename Members>
Searched Search(std::string_view name, RepairFile& file, Teller& out, Unpacking* unpacking,
                RunMode mode, Members* members) {
  if (const FileError error = file.Open(name, mode.dry_run ? OpenFor::Check : OpenFor::Repair)) {
    out.Failed(FailedStep::Opening, name, file.Reason(error));
    if (TellsWhy && error == IsFolder && out.one_file) out.Tell(EventKind::FolderNamed);
    return Failed;
  }
  out.Tell(EventKind::Searching, name);

  ScanFile& plain = PlainFile(file, members);
  ReportFinds<Members> report(out, name, plain, mode, {}, members);
  ScanResult result = ScanTargetFile(plain, report);
#ifndef SLOWTICK_DOS_ONLY
  if (report.write_failed) result.failure = ScanFailure::Write;
#endif
  MembersSearched inside;
  if constexpr (Members::Searches) {
    if (members != nullptr) {
      if (result.failure != ScanFailure::None) {
        // The repairs before the failure stand, as in a file that is no
        // archive; the pass's error is the one to tell.
        if (report.SearchesMembers()) (void)members->WriteHeld();
      } else if (const FileError error = report.Decide()) {
        // A failed look at the end fails as a failed read of the pass would.
        result.failure = ScanFailure::Read;
        result.error = error;
      } else if (report.SearchesMembers()) {
        // The file stays held until its archive is written anew.
        inside = members->Run(name, file, out, mode);
      }
    }
  }
  // Closed after a failed pass too, so that the repairs written before the
  // failure are flushed; the pass's own error is the one to report.
  const FileError close_error = file.Close();
  Searched failed = Failed;
  failed.result.bytes = report.bytes;
  if (result.failure != ScanFailure::None) {
    out.Failed(Doing(result.failure), name, file.Reason(result.error));
    return failed;
  }
  if (inside.failed) return failed;
  if (close_error) {
    out.Failed(FailedStep::Closing, name, file.Reason(close_error));
    return failed;
  }
  const bool found = result.AnyFound || inside.found;
  const FileCount changes = report.changes + inside.changes;
  // What an undo changes puts the fragment back: the file is not without it.
  if (!found && changes == 0) out.Tell(EventKind::NothingFound, name);
  // A packed program shows neither form; only its unpacked code can be repaired.
  const std::string_view packer = report.probe.Packer();
  const bool packed = !found && !result.AnyAlreadyRepaired && !packer.empty();
  if (packed) {
    out.event.can_unpack = unpacking != nullptr && unpacking->CanUnpack(packer);
    out.event.packer = packer;
    out.Tell(EventKind::Packed, name);
  }
  bool left = report.kept_in_archive || inside.kept;
#ifndef SLOWTICK_DOS_ONLY
  left = left || report.partly_mended || inside.partly_mended;
#endif
  // A check fails only where it cannot read: what a repair would leave
  // makes its file's outcome and nothing more.
  SweepFileResult counted{SweepOutcome::Failed, changes, report.bytes, mode.dry_run};
#ifndef SLOWTICK_DOS_ONLY
  if constexpr (Members::Searches) counted.outside = report.image.outside;
#endif
  if (left) {
    return {mode.dry_run ? ExitDone : ExitNotRepaired, counted, true};
  }
  const SweepOutcome outcome = changes > 0 ? SweepOutcome::Changed
                               : (result.AnyAlreadyRepaired || inside.already) && !mode.undo
                                   ? SweepOutcome::AlreadyRepaired
                               : packed ? SweepOutcome::Packed
                                        : SweepOutcome::NothingFound;
  counted.outcome = outcome;
  counted.only_left = false;
  return {ExitDone, counted, true};
}

// One file's events, from FileBegin to FileEnd.
template <typename Members = NoMembers>
Searched SearchFile(std::string_view name, RepairFile& file, Teller& out, Unpacking* unpacking,
                    RunMode mode, Members* members = nullptr) {
  out.event.modes = mode;
  out.Tell(EventKind::FileBegin, name);
  const Searched searched = Search(name, file, out, unpacking, mode, members);
  TellEnd(out, name, searched.result, searched.completed);
  return searched;
}

// The second form: the packed program is unpacked in memory and searched
// there, and it takes the file's place only once it holds a repair.
Searched Unpack(std::string_view name, RepairFile& file, Teller& out, Unpacking& unpacking) {
  const UnpackReport unpacked = unpacking.Unpack(name);
  switch (unpacked.outcome) {
    case UnpackReport::OpenFailed:
      out.Failed(FailedStep::Opening, name, unpacking.Reason(unpacked.error));
      return Failed;
    case UnpackReport::ReadFailed:
      out.Failed(FailedStep::Reading, name, unpacking.Reason(unpacked.error));
      return Failed;
    case UnpackReport::NotRegular:
      out.Failed(FailedStep::Unpacking, name, {}, FailedWhy::NotRegular);
      return Failed;
    case UnpackReport::MoreThanOneName:
      out.Failed(FailedStep::Unpacking, name, {}, FailedWhy::MoreThanOneName);
      return Failed;
    case UnpackReport::OutOfMemory:
      out.Failed(FailedStep::Unpacking, name, {}, FailedWhy::OutOfMemory);
      return Failed;
    case UnpackReport::NotPacked:
      return Search<NoMembers>(name, file, out, &unpacking, {}, nullptr);
    case UnpackReport::Damaged:
      out.event.damage = unpacked.damage;
      out.event.packer = unpacked.packer;
      out.Failed(FailedStep::Unpacking, name, {}, FailedWhy::Damaged);
      return Failed;
    case UnpackReport::Unpacked:
      break;
  }
  out.event.sizes[0] = unpacked.packed_size;
  out.event.sizes[1] = unpacked.unpacked_size;
  out.event.detail = unpacked.file;
  out.event.packer = unpacked.packer;
  out.Tell(EventKind::Unpacked, name);
  out.Tell(EventKind::Searching, name);
  ScanFile& program = unpacking.Unpacked();
  ReportFinds<> report(out, name, program, {});
  const ScanResult result = ScanTargetFile(program, report);
  if (result.failure != ScanFailure::None) {
    unpacking.Release();
    out.Failed(Doing(result.failure), name, unpacking.Reason(result.error));
    return Failed;
  }
  if (!result.AnyFound) out.Tell(EventKind::NothingFound, name);
  // An unpacked program whose finds are all in an archive (an overlay)
  // would change nothing but its packing.
  if (!result.AnyRepaired) {
    unpacking.Release();
    out.Tell(EventKind::NothingWritten, name);
  } else {
    const ReplaceReport replaced = unpacking.Replace(name);
    if (replaced.failed != ReplaceReport::None) {
      TellReplaceFailed(out, name, replaced, unpacking.Reason(replaced.error));
      return Failed;
    }
    out.event.detail = replaced.backup;
    out.Tell(EventKind::BackupKept, name);
    return {result.AnyKept ? ExitNotRepaired : ExitDone,
            {result.AnyKept ? SweepOutcome::Failed : SweepOutcome::Changed, report.changes,
             report.bytes},
            true};
  }
  return {result.AnyKept ? ExitNotRepaired : ExitDone,
          {result.AnyKept ? SweepOutcome::Failed : SweepOutcome::NothingFound, 0, report.bytes},
          true};
}

// The end of a run over one file, which a sweep's summary counts as one.
int Summary(Teller& out, const Searched& searched) {
  SweepCounts counts;
  Count(counts, searched.result);
  out.event.counts = &counts;
  out.Tell(EventKind::Summary);
  out.event.counts = nullptr;
  return searched.code;
}

int UnpackAndRepair(std::string_view name, RepairFile& file, Teller& out, Unpacking& unpacking) {
  out.event.modes = {};
  out.Tell(EventKind::FileBegin, name);
  const Searched searched = Unpack(name, file, out, unpacking);
  TellEnd(out, name, searched.result, searched.completed);
  return Summary(out, searched);
}

// A report that was lost makes the run a failure, whatever it did.
int Finish(Teller& out, int code) { return out.Lost() && code == ExitDone ? ExitFileError : code; }

// The usage, after the line that says what is wrong with the parameters.
void Refuse(Teller& out, const CommandLine& line, Refusal refusal) {
  if constexpr (TellsWhy) {
    out.event.refusal = refusal;
    out.event.name = line.said;
    out.event.detail = line.other;
  }
  out.Tell(EventKind::Usage);
}

template <typename Members = NoMembers>
int Run(std::span<const std::string_view> params, Platform platform, RepairFile& file, Teller& out,
        Unpacking* unpacking, Members* members = nullptr) {
  std::string_view path;
  CommandLine line = SortParams(params, platform, std::span(&path, 1));
  Refusal refusal = CheckRun(line, false);
  // A front end that cannot unpack has no such switch.
  if constexpr (TellsWhy) {
    if (refusal == Refusal::None && unpacking == nullptr && line.Has(SwitchId::Unpack)) {
      refusal = Refusal::UnknownSwitch;
      line.said = line.forms[static_cast<unsigned>(SwitchId::Unpack)];
    }
  }
  // --version stands alone, without the banner.
  if (refusal == Refusal::None && line.Has(SwitchId::Version)) {
    out.Tell(EventKind::Version);
    return ExitDone;
  }
  out.event.platform = platform;
  out.Tell(EventKind::Banner);
  if (refusal != Refusal::None) {
    Refuse(out, line, refusal);
    return ExitUsage;
  }
  if (line.Has(SwitchId::Help)) {
    out.Tell(EventKind::Help);
    return ExitDone;
  }
  out.one_file = true;
  RunMode mode{line.Has(SwitchId::DryRun), line.Has(SwitchId::Undo)};
#ifndef SLOWTICK_DOS_ONLY
  mode.mend_delays = line.Has(SwitchId::FixDelay);
#endif
  return Summary(out, SearchFile(path, file, out, unpacking, mode, members));
}

}  // namespace

void Count(SweepCounts& counts, const SweepFileResult& result) {
  ++counts.files;
  counts.changes += result.changes;
#ifndef SLOWTICK_DOS_ONLY
  counts.outside += result.outside;
#endif
  switch (result.outcome) {
    case SweepOutcome::Failed:
      ++counts.failed;
      if (result.only_left) ++counts.left;
      if (result.changes > 0) ++counts.changed;
      break;
    case SweepOutcome::Changed:
      ++counts.changed;
      break;
    case SweepOutcome::AlreadyRepaired:
      ++counts.already_repaired;
      break;
    case SweepOutcome::Packed:
      ++counts.packed;
      break;
    case SweepOutcome::NothingFound:
      break;
  }
}

SweepFileResult SweepFile(std::string_view name, RepairFile& file, Report& out, SweepModes modes,
                          Unpacking* unpacking) {
  Teller teller(out);
  return SearchFile(name, file, teller, unpacking, modes).result;
}

SweepFileResult SweepFile(std::string_view name, RepairFile& file, Report& out, SweepModes modes,
                          Unpacking* unpacking, Archives& archives) {
  Teller teller(out);
  MemberSearch members(archives);
  return SearchFile(name, file, teller, unpacking, modes, &members).result;
}

void SweepFolderError(Report& out, std::string_view name, std::string_view reason) {
  Teller(out).Failed(FailedStep::ReadingFolder, name, reason);
}

void SweepLinkNotFollowed(Report& out, std::string_view name) {
  Teller(out).Tell(EventKind::LinkNotFollowed, name);
}

void SweepSummary(Report& out, const SweepCounts& counts, SweepModes modes) {
  Teller teller(out);
  teller.event.modes = modes;
  teller.event.counts = &counts;
  teller.Tell(EventKind::Summary);
}

void PrintBanner(Report& out) { Teller(out).Tell(EventKind::Banner); }

void PrintUsage(Report& out, const CommandLine& line, Refusal refusal, Platform platform) {
  Teller teller(out);
  teller.event.platform = platform;
  Refuse(teller, line, refusal);
}

int SweepExitCode(const SweepCounts& counts, Report& out) {
  Teller teller(out);
  return Finish(teller, counts.failed > counts.left || counts.stopped ? ExitFileError : ExitDone);
}

int RunDialogue(std::span<const std::string_view> params, Platform platform, RepairFile& file,
                Report& report) {
  Teller out(report);
  return Finish(out, Run(params, platform, file, out, nullptr));
}

namespace {

// Apart from the first form, so that a build that never unpacks links none
// of this.
int RunUnpacking(std::span<const std::string_view> params, Platform platform, RepairFile& file,
                 Report& report, Unpacking& unpacking, ArchiveMembers* members) {
  Teller out(report);
  // The page asks for the unpacking itself, with a name that its user
  // picked; the unpacking is a repair of its own, without the modes.
  std::string_view path;
  bool unpack = false;
  if (platform == Platform::Page) {
    constexpr std::string_view UnpackForm = Row(SwitchId::Unpack).long_form;
    unpack = params.size() == 2 && SameText(params[0], UnpackForm);
    if (unpack) path = params[1];
  } else {
    CommandLine line = SortParams(params, platform, std::span(&path, 1));
    unpack = CheckRun(line, false) == Refusal::None && line.Has(SwitchId::Unpack);
  }
  if (unpack) {
    out.Tell(EventKind::Banner);
    return Finish(out, UnpackAndRepair(path, file, out, unpacking));
  }
  return Finish(out, Run(params, platform, file, out, &unpacking, members));
}

}  // namespace

int RunDialogue(std::span<const std::string_view> params, Platform platform, RepairFile& file,
                Report& report, Unpacking& unpacking) {
  return RunUnpacking(params, platform, file, report, unpacking, nullptr);
}

int RunDialogue(std::span<const std::string_view> params, Platform platform, RepairFile& file,
                Report& report, Unpacking& unpacking, Archives& archives) {
  MemberSearch members(archives);
  return RunUnpacking(params, platform, file, report, unpacking, &members);
}

int RunDialogue(std::span<const std::string_view> params, Platform platform, RepairFile& file,
                LineSink& out) {
  TextReport report(out);
  return RunDialogue(params, platform, file, report);
}

int RunDialogue(std::span<const std::string_view> params, Platform platform, RepairFile& file,
                LineSink& out, Unpacking& unpacking) {
  HostedTextReport report(out);
  return RunDialogue(params, platform, file, report, unpacking);
}

}  // namespace slowtick
