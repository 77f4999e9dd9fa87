#include "cli/run_slowtick.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "archive/zip_archives.h"
#include "cli/json_report.h"
#include "cli/progress_line.h"
#include "engine/text_report.h"
#include "platform/archive_replacer.h"
#include "platform/disk_replacer.h"
#include "platform/scratch_files.h"
#include "platform/target_file.h"
#include "sweep/sweep.h"
#include "sweep/tree_walk.h"

namespace slowtick {
namespace {

class StreamSink final : public LineSink {
 public:
  explicit StreamSink(std::FILE* out) : out_(out) {}

  // A failed write sets the stream's error flag, which Failed() reads.
  void Put(std::string_view piece) override { Write(piece); }
  void EndLine() override { Write(LineEnd); }

  bool Failed() override { return std::fflush(out_) != 0 || std::ferror(out_) != 0; }

 private:
  void Write(std::string_view text) { (void)std::fwrite(text.data(), 1, text.size(), out_); }

  std::FILE* out_;
};

#ifdef _WIN32
constexpr Platform ThisPlatform = Platform::Windows;
#else
constexpr Platform ThisPlatform = Platform::Posix;
#endif

// The parameters with each pattern outside a sweep in place of the files
// it matches, after "--" so that no file is taken for a switch; a pattern
// that matches nothing stays, for its open to say so.
std::vector<std::string> WithMatches(std::span<const std::string> params) {
  std::vector<std::string> switches;
  std::vector<std::string> paths;
  bool switches_end = false;
  for (const std::string& param : params) {
    if (!switches_end && param == "--") {
      switches_end = true;
    } else if (!switches_end && FindSwitch(param, ThisPlatform) != nullptr) {
      switches.push_back(param);
    } else if (std::vector<std::string> matches =
                   HasWildcards(param) ? MatchingFiles(param) : std::vector<std::string>{};
               !matches.empty()) {
      paths.insert(paths.end(), matches.begin(), matches.end());
    } else {
      paths.push_back(param);
    }
  }
  switches.emplace_back("--");
  switches.insert(switches.end(), paths.begin(), paths.end());
  return switches;
}

// Names are UTF-8; Windows's paths are UTF-16.
bool NamesFolder(std::string_view name) {
#ifdef _WIN32
  const std::filesystem::path path(std::u8string(name.begin(), name.end()));
#else
  const std::filesystem::path path(name);
#endif
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

// The threads of a sweep by default: one for each processor, or one where
// the system cannot tell.
unsigned Processors() {
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

// The value of -j: a whole number from 1 to MostThreads, or 0 for anything
// else.
unsigned ThreadCount(std::string_view value) {
  constexpr unsigned MostThreads = 1024;
  unsigned count = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
  const bool whole = error == std::errc{} && end == value.data() + value.size();
  return whole && count <= MostThreads ? count : 0;
}

}  // namespace

int RunSlowtick(std::span<const std::string> params, std::FILE* out, std::FILE* terminal,
                bool own_window) {
  std::vector<std::string_view> words(params.begin(), params.end());
  TargetFile file;
  StreamSink sink(out);
  constexpr Platform platform = ThisPlatform;
  // The file that --unpack reads is the one it holds and replaces.
  DiskReplacer replacer;
  ProgramUnpacking unpacking(replacer, replacer);
  // A ZIP that the run repairs is written anew in place of the file it holds.
  HeldArchiveReplacer archive_replacer(file);
  SystemScratchFiles scratch;
  ZipArchives archives(archive_replacer, scratch);
  std::vector<std::string_view> paths(words.size());
  CommandLine line = SortParams(words, platform, paths);
  // The words view its strings to the end of the run.
  // cppcheck-suppress variableScope
  std::vector<std::string> matched;
  paths.resize(line.paths);
  if (platform == Platform::Windows && !line.Has(SwitchId::Recursive) &&
      std::any_of(paths.begin(), paths.end(), HasWildcards)) {
    matched = WithMatches(params);
    words.assign(matched.begin(), matched.end());
    paths.resize(words.size());
    line = SortParams(words, platform, paths);
  }
  paths.resize(line.paths);
  // Dropped onto the program, several files or a folder can only mean a
  // sweep.
  const bool dropped =
      own_window && (paths.size() > 1 || (paths.size() == 1 && NamesFolder(paths[0])));
  const bool sweep = line.Has(SwitchId::Recursive) || dropped;
  HostedTextReport text(sink, !sweep                        ? TextLayout::OneFile
                              : line.Has(SwitchId::Verbose) ? TextLayout::SweepAll
                                                            : TextLayout::Sweep);
  JsonReport json(out, text);
  Report* const printer = line.Has(SwitchId::Json) ? static_cast<Report*>(&json) : &text;
  Report& report = *printer;
  if (!sweep) return RunDialogue(words, platform, file, report, unpacking, archives);
  // A sweep takes the modes, --fix-delay, -v, --json and -j beside it, and at least one
  // path.
  const auto bit = [](SwitchId id) { return 1u << static_cast<unsigned>(id); };
  const unsigned sweep_switches =
      bit(SwitchId::Recursive) | bit(SwitchId::Verbose) | bit(SwitchId::DryRun) |
      bit(SwitchId::Undo) | bit(SwitchId::Json) | bit(SwitchId::Threads) | bit(SwitchId::FixDelay);
  const unsigned threads =
      line.Has(SwitchId::Threads) ? ThreadCount(line.Value(SwitchId::Threads)) : Processors();
  if (paths.empty() || (line.switches & ~sweep_switches) != 0 || threads == 0) {
    PrintBanner(report);
    PrintUsage(report);
    return ExitUsage;
  }
  const SweepModes modes{line.Has(SwitchId::DryRun), line.Has(SwitchId::Undo),
                         line.Has(SwitchId::FixDelay)};
  if (terminal == nullptr) return RunSweep(paths, modes, threads, report, &unpacking);
  ProgressLine progress(terminal);
  return RunSweep(paths, modes, threads, report, &unpacking, &progress);
}

}  // namespace slowtick
