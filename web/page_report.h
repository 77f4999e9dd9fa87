// The page's printer of a run's events: the console's lines where they fit
// the page, the page's own where the console's speak of the command line or
// of what only it does, and the status line that sums the run up. Built for
// the page only, so that no other program carries its words.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "engine/line_sink.h"
#include "engine/report.h"
#include "engine/text_report.h"

/// Prints a run's events as the page's report into `out`, laid out as
/// `layout` says: one file, or a sweep of the files the page was given.
class PageReport final : public slowtick::Report {
 public:
  explicit PageReport(slowtick::LineSink& out,
                      slowtick::TextLayout layout = slowtick::TextLayout::OneFile)
      : lines_(out), text_(lines_, layout) {}

  void Tell(const slowtick::Event& event) override;
  /// The page keeps every line it is handed.
  bool OutputLost() override { return false; }

  /// What the run came to, in one sentence: for one file from its end on,
  /// for a sweep from its summary on.
  [[nodiscard]] std::string_view Status() const { return status_; }
  /// The run ended in an error, which the status line names.
  [[nodiscard]] bool Error() const { return error_; }
  /// The run named a packer that the page can unpack.
  [[nodiscard]] bool UnpackOffered() const { return unpack_offered_; }
  /// A check found what a repair would change: the page offers the repair.
  [[nodiscard]] bool RepairOffered() const { return repair_offered_; }

 private:
  // Hands the lines on and keeps the first one of an event, such as the
  // error line or the sweep's summary.
  class KeptLines final : public slowtick::LineSink {
   public:
    explicit KeptLines(slowtick::LineSink& out) : out_(out) {}
    void Put(std::string_view piece) override;
    void EndLine() override;
    bool OutputLost() override { return out_.OutputLost(); }
    /// Holds each line back until the next one comes, and then drops the
    /// last one held, which it returns.
    void Hold();
    std::string DropHeld();
    /// The event's first line, and its second, once the next event's lines
    /// have cleared them.
    std::string first;
    std::string second;
    int kept = 0;

   private:
    slowtick::LineSink& out_;
    bool holding_ = false;
    // The last whole line held back, and the one being written.
    std::string held_;
    std::string next_;
    bool any_held_ = false;
  };

  void Line(std::span<const std::string_view> pieces);
  // The console's lines of `event` but its last, which `pieces` replaces:
  // in a sweep, the file's heading comes first.
  void LineInstead(const slowtick::Event& event, std::span<const std::string_view> pieces);
  // The status line at the file's end.
  void Sum(const slowtick::Event& end);
  // The same after a check, and after an undo.
  void SumCheck(const slowtick::Event& end);
  void SumUndo(const slowtick::Event& end);

  KeptLines lines_;
  slowtick::HostedTextReport text_;
  std::string status_;
  std::string error_line_;
  std::string packer_;
  bool error_ = false;
  bool unpack_offered_ = false;
  bool repair_offered_ = false;
  bool unpacked_ = false;
  bool already_repaired_ = false;
  bool nothing_written_ = false;
};
