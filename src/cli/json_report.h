// The printer of --json: one JSON object per file searched (and per folder
// that a sweep cannot read or link to a folder that it does not follow),
// then one for the summary, each on a line of its own that ends with LF
// (JSON Lines) and naming its kind in "type".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/report.h"

namespace slowtick {

/// Prints a run's events as JSON Lines to `out`. What is no file's report
/// (the usage, the help, the version) goes to `text` as the console has it;
/// the banner is left out.
class JsonReport final : public Report {
 public:
  JsonReport(std::FILE* out, Report& text) : out_(out), text_(text) {}

  void Tell(const Event& event) override;
  bool OutputLost() override;

 private:
  struct Copy {
    std::uint64_t offset = 0;
    CopyChange change = CopyChange::Changed;
    std::string member;
    /// In a disk image: the file it lies in (empty outside any), that
    /// file's 8.3 path, the copy's image offset.
    bool in_image = false;
    bool outside = false;
    std::string file;
    std::string short_file;
    std::uint64_t image_offset = 0;
    DelayChange delays = DelayChange::None;
  };

  void Write(const std::string& line);

  std::FILE* out_;
  Report& text_;
  // The file whose events are coming, until its FileEnd.
  std::vector<Copy> fragments_;
  std::vector<Copy> repaired_;
  std::string packer_;
  /// What --unpack said, each as its JSON field, or empty.
  std::string unpacked_;
  std::string backup_;
  bool nothing_written_ = false;
  // Why the file's member directory cannot be read, where it cannot.
  std::string directory_;
  // The archives whose members share their bytes, each a JSON name: the
  // file's own is the empty name.
  std::vector<std::string> shared_;
  /// The members left as they are, each as its JSON object.
  std::vector<std::string> members_left_;
  std::string error_;
  // The file of a disk image searched last, and its 8.3 path.
  std::string image_file_;
  std::string image_short_;
  std::vector<std::string> image_packed_;
  std::string image_as_bytes_;
};

/// `text` as a JSON string, with what JSON must escape escaped; bytes that
/// are not UTF-8 become U+FFFD.
std::string JsonString(std::string_view text);

/// A name as JSON: {"text": "..."} where it is UTF-8, else {"bytes":
/// "BASE64"}, so that any name comes back byte for byte.
std::string JsonName(std::string_view name);

}  // namespace slowtick
