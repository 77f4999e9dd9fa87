// The console's printer of a run's events: the lines that the command line
// and DOS print, every text of them in report_texts.h.
#pragma once

#include <string_view>

#include "engine/line_sink.h"
#include "engine/report.h"

namespace slowtick {

/// How a run's lines are laid out.
enum class TextLayout : std::uint8_t {
  OneFile,   // a run over one file: "No code fragments found..." and "Done." for it
  Sweep,     // a block for each file that has something to say, then the summary
  SweepAll,  // the same with a block for every file, as -v asks
};

/// Prints the events of a run as lines into a LineSink; the events that
/// only the unpacking, the archives and the disk images tell are
/// HostedTextReport's, so that the DOS program, which has none of them,
/// holds none of their texts.
class TextReport : public Report {
 public:
  explicit TextReport(LineSink& out, TextLayout layout = TextLayout::OneFile)
      : out_(out), layout_(layout) {}

  void Tell(const Event& event) override;
  bool OutputLost() override { return out_.OutputLost(); }

 protected:
  // "Searching NAME", where a sweep holds it back until the file has
  // something to say.
  void BeginBlock(const Event& event);

  LineSink& out_;

 private:
  TextLayout layout_;
  // A sweep's file whose "Searching" line is still held back.
  bool held_ = false;
  // The current file's block has lines.
  bool block_ = false;
};

#ifndef SLOWTICK_DOS_ONLY  // which unpacks nothing, writes no archive anew and reads no disk image
/// The console's printer where programs can be unpacked, the members of
/// archives are searched and written anew and disk images are read.
class HostedTextReport final : public TextReport {
 public:
  using TextReport::TextReport;

  void Tell(const Event& event) override;
};

/// How the line of a copy whose delays are mended in part ends: the
/// switches that finish or undo the mend, which a front end without a
/// command line names in its own words.
[[nodiscard]] std::string_view PartlyMendedAdvice();
#endif

}  // namespace slowtick
