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
#include "image/image_archives.h"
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

// The parameters with each pattern among `paths` in place of the files it
// matches, after "--" so that no file is taken for a switch; a pattern
// that matches nothing stays, for its open to say so.
std::vector<std::string> WithMatches(std::span<const std::string_view> words,
                                     std::span<const std::string_view> paths) {
  const auto is_path = [&paths](std::string_view word) {
    return std::any_of(paths.begin(), paths.end(), [word](std::string_view path) {
      return path.data() == word.data() && path.size() == word.size();
    });
  };
  std::vector<std::string> switches;
  std::vector<std::string> matched;
  for (const std::string_view word : words) {
    if (!is_path(word)) {
      if (word != "--") switches.emplace_back(word);
    } else if (std::vector<std::string> matches = HasWildcards(word)
                                                      ? MatchingFiles(std::string(word))
                                                      : std::vector<std::string>{};
               !matches.empty()) {
      matched.insert(matched.end(), matches.begin(), matches.end());
    } else {
      matched.emplace_back(word);
    }
  }
  switches.emplace_back("--");
  switches.insert(switches.end(), matched.begin(), matched.end());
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
  ZipArchives zip(archive_replacer, scratch);
  ImageArchives archives(zip, scratch);
  std::vector<std::string_view> paths(words.size());
  CommandLine line = SortParams(words, platform, paths);
  // The words view its strings to the end of the run.
  // cppcheck-suppress variableScope
  std::vector<std::string> matched;
  paths.resize(line.paths);
  if (platform == Platform::Windows && !line.Has(SwitchId::Recursive) &&
      std::any_of(paths.begin(), paths.end(), HasWildcards)) {
    matched = WithMatches(words, paths);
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
  if (const Refusal refusal = CheckRun(line, true); refusal != Refusal::None) {
    PrintBanner(report);
    PrintUsage(report, line, refusal, platform);
    return ExitUsage;
  }
  const unsigned threads = line.Has(SwitchId::Threads) ? line.threads : Processors();
  const SweepModes modes{line.Has(SwitchId::DryRun), line.Has(SwitchId::Undo),
                         line.Has(SwitchId::FixDelay)};
  if (terminal == nullptr) return RunSweep(paths, modes, threads, report, &unpacking);
  ProgressLine progress(terminal);
  return RunSweep(paths, modes, threads, report, &unpacking, &progress);
}

}  // namespace slowtick
