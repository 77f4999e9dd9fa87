// What a replacement of a file on disk did, for --unpack (Unpacking::Replace)
// and for an archive written anew (Archives::Rewrite) alike: the platform
// has one replacement for both, so the dialogue tells both from one report.
#pragma once

#include <string_view>

#include "engine/file_error.h"

namespace slowtick {

struct [[nodiscard]] ReplaceReport {
  /// The step that failed; every failure leaves the file as it was, under
  /// its own name, and no backup that was not there before.
  enum Step {
    None,
    NotRegular,         // a device or other file that cannot be replaced
    MoreThanOneName,    // hard links, which a replacement under one name would split
    Reading,            // reading the file
    CreatingTemporary,  // a file of its own in `folder` for the new contents
    WritingTemporary,   // writing or flushing that file
    Checking,           // the new contents read back are not what was written
    KeepingBackup,
    Changed,  // the name no longer leads to the file that was read
    Replacing,
  };
  Step failed = None;
  /// The file layer's error; none after NotRegular, MoreThanOneName,
  /// Checking or Changed.
  FileError error;
  /// The folder of the temporary file, after CreatingTemporary or
  /// WritingTemporary.
  std::string_view folder;
  /// The name the original is kept under, or the one that could not be
  /// made; empty where none is kept; valid until the next call.
  std::string_view backup;

  /// This report, its folder and backup as they are, failed at `step`
  /// with `why`.
  ReplaceReport FailedAt(Step step, FileError why) const {
    ReplaceReport report = *this;
    report.failed = step;
    report.error = why;
    return report;
  }
};

}  // namespace slowtick
