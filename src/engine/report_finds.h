// The listener of a file's pass: each find and repaired copy told, and
// left as it is where it lies inside an archive.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "engine/archive_check.h"
#include "engine/archives.h"
#include "engine/delay_mend.h"
#include "engine/file_offset.h"
#include "engine/image_mark.h"
#include "engine/packer_probe.h"
#include "engine/report.h"
#include "engine/scan_file.h"
#include "engine/teller.h"
#include "engine/window_scan.h"

namespace slowtick::dialogue {

using RunMode = SweepModes;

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
        written_(written)
#ifdef SLOWTICK_DOS_ONLY
        // Value-initialised: zeroed as a whole, padding and all, by one
        // fill, where field by field took the DOS program 144 bytes more.
        // Elsewhere its captures' bytes are left unset, unfilled for each
        // file of a sweep.
        ,
        probe()
#endif
  {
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
    // Only a mend writes a fragment in part, and only where it found the
    // other places: without them, the bytes are no copy.
    if (places.fragment_split && !places.Found()) return {false, {}};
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

}  // namespace slowtick::dialogue
