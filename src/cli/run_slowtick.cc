#include "cli/run_slowtick.h"

#include <string_view>
#include <vector>

#include "archive/zip_archives.h"
#include "cli/json_report.h"
#include "cli/progress_line.h"
#include "engine/text_report.h"
#include "platform/archive_replacer.h"
#include "platform/disk_replacer.h"
#include "platform/target_file.h"
#include "sweep/sweep.h"

namespace slowtick {
namespace {

class StreamSink final : public LineSink {
 public:
  explicit StreamSink(std::FILE* out) : out_(out) {}

  void Line(std::span<const std::string_view> pieces) override {
    // A failed write sets the stream's error flag, which Failed() reads.
    for (const std::string_view piece : pieces) Write(piece);
    Write(LineEnd);
  }

  bool Failed() override { return std::fflush(out_) != 0 || std::ferror(out_) != 0; }

 private:
  void Write(std::string_view text) { (void)std::fwrite(text.data(), 1, text.size(), out_); }

  std::FILE* out_;
};

}  // namespace

int RunSlowtick(std::span<const std::string> params, std::FILE* out, std::FILE* terminal) {
  const std::vector<std::string_view> words(params.begin(), params.end());
  TargetFile file;
  StreamSink sink(out);
#ifdef _WIN32
  constexpr Platform platform = Platform::Windows;
#else
  constexpr Platform platform = Platform::Posix;
#endif
  // The file that --unpack reads is the one it holds and replaces.
  DiskReplacer replacer;
  ProgramUnpacking unpacking(replacer, replacer);
  // A ZIP that the run repairs is written anew in place of the file it holds.
  HeldArchiveReplacer archive_replacer(file);
  ZipArchives archives(archive_replacer);
  std::vector<std::string_view> paths(words.size());
  const CommandLine line = SortParams(words, platform, paths);
  paths.resize(line.paths);
  const bool sweep = line.Has(SwitchId::Recursive);
  UnpackTextReport text(sink, !sweep                        ? TextLayout::OneFile
                              : line.Has(SwitchId::Verbose) ? TextLayout::SweepAll
                                                            : TextLayout::Sweep);
  JsonReport json(out, text);
  Report* const printer = line.Has(SwitchId::Json) ? static_cast<Report*>(&json) : &text;
  Report& report = *printer;
  if (!sweep) return RunDialogue(words, platform, file, report, unpacking, archives);
  // A sweep takes the modes, -v and --json beside it, and at least one path.
  const auto bit = [](SwitchId id) { return 1u << static_cast<unsigned>(id); };
  const unsigned sweep_switches = bit(SwitchId::Recursive) | bit(SwitchId::Verbose) |
                                  bit(SwitchId::DryRun) | bit(SwitchId::Undo) | bit(SwitchId::Json);
  if (paths.empty() || (line.switches & ~sweep_switches) != 0) {
    PrintBanner(report);
    PrintUsage(report);
    return ExitUsage;
  }
  if (terminal == nullptr) {
    return RunSweep(paths, {line.Has(SwitchId::DryRun), line.Has(SwitchId::Undo)}, report,
                    &unpacking);
  }
  ProgressLine progress(terminal);
  return RunSweep(paths, {line.Has(SwitchId::DryRun), line.Has(SwitchId::Undo)}, report, &unpacking,
                  &progress);
}

}  // namespace slowtick
