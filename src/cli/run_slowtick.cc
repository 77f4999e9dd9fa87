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
#include "sweep/block_threads.h"
#include "sweep/sweep.h"
#include "sweep/tree_walk.h"

namespace slowtick {
namespace {

class StreamSink final : public LineSink {
 public:
  explicit StreamSink(std::FILE* out) : out_(out) {}

  // A failed write sets the stream's error flag, which OutputLost() reads.
  void Put(std::string_view piece) override { Write(piece); }
  void EndLine() override { Write(LineEnd); }

  bool OutputLost() override { return std::fflush(out_) != 0 || std::ferror(out_) != 0; }

 private:
  void Write(std::string_view text) { (void)std::fwrite(text.data(), 1, text.size(), out_); }

  std::FILE* out_;
};

// Hands the events on, and keeps the name of each packed program that this
// build can unpack.
class UnpackableNames final : public Report {
 public:
  UnpackableNames(Report& out, std::vector<std::string>& names) : out_(out), names_(names) {}

  void Tell(const Event& event) override {
    if (event.kind == EventKind::Packed && event.can_unpack) names_.emplace_back(event.name);
    out_.Tell(event);
  }
  bool OutputLost() override { return out_.OutputLost(); }

 private:
  Report& out_;
  std::vector<std::string>& names_;
};

// The events but the banner, which was printed once already.
class WithoutBanner final : public Report {
 public:
  explicit WithoutBanner(Report& out) : out_(out) {}

  void Tell(const Event& event) override {
    if (event.kind != EventKind::Banner) out_.Tell(event);
  }
  bool OutputLost() override { return out_.OutputLost(); }

 private:
  Report& out_;
};

// What a run over files on disk works through.
struct DiskPorts {
  TargetFile file;
  // The file that --unpack reads is the one it holds and replaces.
  DiskReplacer replacer;
  ProgramUnpacking unpacking{replacer, replacer};
  // A ZIP that the run repairs is written anew in place of the file it holds.
  HeldArchiveReplacer archive_replacer{file};
  SystemScratchFiles scratch;
  ZipArchives zip{archive_replacer, scratch};
  ImageArchives archives{zip, scratch};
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

// The size from which one file's blocks are read on several threads by
// default: below it, on a machine of 15 processors, starting one thread for
// each cost about as much as they saved (docs/benchmarks.md).
constexpr FileOffset LargeFile = FileOffset{128} << 20;

// The size from which one file's blocks are read on `threads` threads;
// with -j (`asked`), any file of more than one block is.
FileOffset ReadAheadFrom(unsigned threads, bool asked) {
  if (threads < 2) return ~FileOffset{0};
  return asked ? FileOffset{BlockSize} + 1 : LargeFile;
}

// The threads that read one file's blocks by default: the system's reads
// of a cached file took no less time on more (on 15 processors, 1 GiB took
// 47 ms on 4 threads, 44 on 8, 43 on 15, and 128 MiB 13, 14 and 15 ms).
constexpr unsigned MostAheadThreads = 8;

}  // namespace

int RunSlowtick(std::span<const std::string> params, std::FILE* out, std::FILE* terminal,
                bool own_window, std::vector<std::string>* unpackable) {
  std::vector<std::string_view> words(params.begin(), params.end());
  DiskPorts disk;
  StreamSink sink(out);
  constexpr Platform platform = ThisPlatform;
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
  if (!sweep) {
    // A large file's blocks are read and searched on the threads, as a
    // sweep's files are, but by default on at most MostAheadThreads.
    const unsigned threads = line.Has(SwitchId::Threads) ? line.threads : Processors();
    BlockThreads blocks(line.Has(SwitchId::Threads) ? threads
                                                    : std::min(threads, MostAheadThreads));
    AheadFile ahead(disk.file, blocks, ReadAheadFrom(threads, line.Has(SwitchId::Threads)));
    return RunDialogue(words, platform, ahead, *printer, disk.unpacking, disk.archives);
  }
  std::vector<std::string> unused;
  UnpackableNames named(*printer, unpackable != nullptr ? *unpackable : unused);
  Report& report = named;
  if (const Refusal refusal = CheckRun(line, true); refusal != Refusal::None) {
    PrintBanner(report);
    PrintUsage(report, line, refusal, platform);
    return ExitUsage;
  }
  const unsigned threads = line.Has(SwitchId::Threads) ? line.threads : Processors();
  const SweepModes modes{line.Has(SwitchId::DryRun), line.Has(SwitchId::Undo),
                         line.Has(SwitchId::FixDelay)};
  if (terminal == nullptr) return RunSweep(paths, modes, threads, report, &disk.unpacking);
  ProgressLine progress(terminal);
  return RunSweep(paths, modes, threads, report, &disk.unpacking, &progress);
}

int UnpackEach(std::span<const std::string> names, std::FILE* out) {
  DiskPorts disk;
  StreamSink sink(out);
  HostedTextReport text(sink);
  WithoutBanner report(text);
  int worst = ExitDone;
  for (const std::string& name : names) {
    const std::string_view params[] = {"--unpack", "--", name};
    worst = std::max(
        worst, RunDialogue(params, ThisPlatform, disk.file, report, disk.unpacking, disk.archives));
  }
  return worst;
}

}  // namespace slowtick
