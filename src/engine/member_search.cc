#include "engine/member_search.h"

#include <new>

namespace slowtick::dialogue {

MembersSearched MemberSearch::Run(std::string_view name, RepairFile& file, Teller& out,
                                  RunMode mode) {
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

void MemberSearch::ImageAsBytes(ImageUnread why, std::string_view format) {
  EndMember();
#ifndef SLOWTICK_DOS_ONLY
  out_->event.image = why;
#else
  (void)why;
#endif
  out_->event.detail = format;
  out_->Tell(EventKind::ImageAsBytes, name_);
}

void MemberSearch::SharedBytes(std::string_view path) {
  EndMember();
  out_->event.member = path;
  out_->Tell(EventKind::MembersShareBytes, name_);
}

void MemberSearch::Left(std::string_view path, MemberLeft why, std::uint16_t method,
                        bool searched) {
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

void MemberSearch::ImageFile(std::string_view path, std::string_view short_path) {
  EndMember();
  out_->event.detail = path;
  out_->event.member = short_path;
  out_->Tell(EventKind::ImageFile, name_);
}

ScanListener& MemberSearch::Begin(ScanFile& member, std::string_view path, bool written) {
  EndMember();
  finds_ =
      new (storage_) ReportFinds<InMember>(*out_, name_, member, mode_, path, nullptr, written);
  found_ = false;
  return *this;
}

void MemberSearch::EndMember() {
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

}  // namespace slowtick::dialogue
