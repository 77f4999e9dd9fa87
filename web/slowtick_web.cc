// The page's entry into the engine: one run of the dialogue over the file
// that the page's worker holds, read block by block through the same scan
// as on disk, or unpacked, with the unpacked load image in memory and the
// rest read from the file. The page shows the lines that its printer of
// the run's events hands it, and the status line that sums the run up.
#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "archive/buffer_file.h"
#include "archive/zip_archives.h"
#include "engine/dialogue.h"
#include "image/image_archives.h"
#include "page_report.h"
#include "unpack/backup_name.h"
#include "unpack/program_unpacking.h"

// Answered by the worker (slowtick_library.js). Offsets cross as doubles,
// which hold every file offset a browser can reach.
extern "C" {
/// The chosen file's size, which the browser knows without a read.
double slowtick_size();
/// Reads up to `size` bytes at `offset` into `buffer`; the count read, or -1
/// when the browser could not read the file.
int slowtick_read(double offset, std::uint8_t* buffer, std::size_t size);
/// The same at `offset` without a progress report: a look at the file's
/// structure around a find, not a step of the pass.
int slowtick_read_at(double offset, std::uint8_t* buffer, std::size_t size);
/// Writes the browser's reason for the last failed read into `buffer`, as
/// UTF-8 of at most `size` bytes, and returns its length.
std::size_t slowtick_read_error(char* buffer, std::size_t size);
/// Keeps `size` repaired bytes for file offset `offset`.
void slowtick_write(double offset, const std::uint8_t* bytes, std::size_t size);
/// Keeps the `size` bytes of the unpacked and repaired program's head, which
/// the chosen file's bytes from `tail_start` on follow; the patches of that
/// tail come after it through slowtick_write, by offset in the program.
void slowtick_replace(const std::uint8_t* bytes, std::size_t size, double tail_start);
/// Keeps the `size` bytes of the archive written anew in place of the
/// chosen file's; the writes before it, to bytes ahead of the archive's
/// first member, are laid over it.
void slowtick_archive_replace(const std::uint8_t* bytes, std::size_t size);
/// Shows one line of the report.
void slowtick_line(const char* text, std::size_t size);
}

namespace {

// The chosen file, which the browser can only read: writes are kept by the
// worker and laid over the original when it hands back the repaired file.
class BrowserFile final : public slowtick::RepairFile {
 public:
  /// The file is open once the user has chosen it.
  slowtick::FileError Open(std::string_view, slowtick::OpenFor) override { return {}; }

  slowtick::FileError Read(std::span<std::uint8_t> buffer, std::size_t& count) override {
    const int read = slowtick_read(static_cast<double>(position_), buffer.data(), buffer.size());
    if (read < 0) {
      count = 0;
      failed = true;
      return ReadFailed;
    }
    count = static_cast<std::size_t>(read);
    position_ += count;
    return {};
  }

  slowtick::FileError ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                             std::size_t& count) override {
    const int read = slowtick_read_at(static_cast<double>(offset), buffer.data(), buffer.size());
    count = read < 0 ? 0 : static_cast<std::size_t>(read);
    failed = failed || read < 0;
    return read < 0 ? ReadFailed : slowtick::FileError{};
  }

  /// The look around a find needs the file's end, which the browser knows.
  bool KnownSize(slowtick::FileOffset& size) override {
    size = static_cast<slowtick::FileOffset>(slowtick_size());
    return true;
  }

  /// Accepts only bytes already read, each write after the previous one: the
  /// worker lays the writes over the original in order, and bytes still to
  /// be read come from the original. So the length never changes either.
  slowtick::FileError WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    if (offset < written_end_ || offset > position_ || bytes.size() > position_ - offset) {
      failed = true;
      return WriteRefused;
    }
    slowtick_write(static_cast<double>(offset), bytes.data(), bytes.size());
    written_end_ = offset + bytes.size();
    return {};
  }

  /// The repaired copy is made from the kept writes afterwards.
  slowtick::FileError Close() override { return {}; }

  std::string_view Reason(slowtick::FileError error) override {
    if (error == ReadFailed) return {reason_, slowtick_read_error(reason_, sizeof reason_)};
    return "the repaired copy could not be made";
  }

  /// A read or write failed: the repairs kept may be only some of those the
  /// report names.
  bool failed = false;

 private:
  static constexpr slowtick::FileError ReadFailed{1};
  static constexpr slowtick::FileError WriteRefused{2};

  std::uint64_t position_ = 0;
  std::uint64_t written_end_ = 0;
  char reason_[256] = {};
};

// The page cannot rename the user's files: the unpacked program goes to the
// worker for the download, and the backup's name is the one the command
// line would give it first, for the user to keep the original under.
class PageReplacer final : public slowtick::ProgramReplacer {
 public:
  /// The chosen file is always a file of its own.
  Examined Examine(std::string_view name, std::span<const std::string_view>) override {
    Examined examined;
    examined.file = name;
    return examined;
  }

  slowtick::ReplaceReport Replace(std::string_view name, std::string_view backup_extension,
                                  slowtick::UnpackedProgram& program) override {
    slowtick_replace(program.head().data(), program.head().size(),
                     static_cast<double>(program.tail_start()));
    for (const slowtick::Patch& patch : program.patches()) {
      slowtick_write(static_cast<double>(patch.offset), patch.bytes.data(), patch.bytes.size());
    }
    backup_ = slowtick::BackupName(name, backup_extension, 0);
    slowtick::ReplaceReport report;
    report.backup = backup_;
    return report;
  }

 private:
  std::string backup_;
};

// The page cannot rename the user's files either: an archive with repaired
// members is written into memory, checked there, and goes to the worker in
// place of the chosen file.
class PageArchiveReplacer final : public slowtick::ArchiveReplacer {
 public:
  explicit PageArchiveReplacer(BrowserFile& file) : file_(file) {}

  slowtick::ReplaceReport Replace(std::string_view, slowtick::ArchiveContents& contents) override {
    slowtick::ReplaceReport report;
    slowtick::BufferFile out;
    const slowtick::RewriteResult written = contents.Write(out);
    if (written) {
      report.failed = written.step == slowtick::RewriteStep::Reading
                          ? slowtick::ReplaceReport::Reading
                          : slowtick::ReplaceReport::WritingTemporary;
      report.error = written.error;
      return report;
    }
    const slowtick::RewriteResult checked = contents.Check(out, written.size);
    if (checked) {
      report.failed = slowtick::ReplaceReport::Checking;
      report.error = checked.error;
      return report;
    }
    slowtick_archive_replace(out.bytes().data(), out.bytes().size());
    return report;
  }

  /// A failed read of the chosen file in the browser's words.
  std::string_view Reason(slowtick::FileError error) override { return file_.Reason(error); }

 private:
  BrowserFile& file_;
};

// The page has no files of its own: an archive inside an archive is
// inflated into memory, each copy up to 256 MiB, so that a hostile archive
// has its member left for want of memory rather than the worker stopped.
class PageScratchFiles final : public slowtick::ScratchFiles {
 public:
  slowtick::FileError Make(std::unique_ptr<slowtick::ScratchFile>& file) override {
    file = std::make_unique<File>();
    return {};
  }

 private:
  static constexpr std::uint64_t MostBytes = std::uint64_t{256} << 20;

  class File final : public slowtick::ScratchFile {
   public:
    slowtick::FileError Read(std::span<std::uint8_t> buffer, std::size_t& count) override {
      return bytes_.Read(buffer, count);
    }
    slowtick::FileError WriteAt(std::uint64_t offset,
                                std::span<const std::uint8_t> bytes) override {
      if (offset > MostBytes || bytes.size() > MostBytes - offset) {
        return slowtick::InflateOutOfMemory;
      }
      return bytes_.WriteAt(offset, bytes);
    }
    slowtick::FileError ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                               std::size_t& count) override {
      return bytes_.ReadAt(offset, buffer, count);
    }

   private:
    slowtick::BufferFile bytes_;
  };
};

// What the last run came to: its status line, whether that names an error,
// whether the run offered to unpack or, after a check, to repair, and whether a read or write of
// its file failed.
std::string status;
bool status_is_error = false;
bool unpack_offered = false;
bool repair_offered = false;
bool file_failed = false;

class PageLines final : public slowtick::LineSink {
 public:
  void Put(std::string_view piece) override { line_ += piece; }
  void EndLine() override {
    slowtick_line(line_.data(), line_.size());
    line_.clear();
  }
  bool OutputLost() override { return false; }

 private:
  // The line being written.
  std::string line_;
};

// One run over the chosen file, and what it came to once it ends.
class OneRun {
 public:
  OneRun()
      : unpacking_(packed_, replacer_),
        archive_replacer_(file_),
        zip_(archive_replacer_, scratch_),
        archives_(zip_, scratch_) {}

  ~OneRun() {
    status = report_.Status();
    status_is_error = report_.Error();
    unpack_offered = report_.UnpackOffered();
    repair_offered = report_.RepairOffered();
    file_failed = file_.failed || packed_.failed;
  }

  OneRun(const OneRun&) = delete;
  OneRun& operator=(const OneRun&) = delete;

  /// The dialogue over `params`: the name is the chosen file's, whatever it
  /// looks like.
  int Dialogue(std::span<const std::string_view> params) {
    return slowtick::RunDialogue(params, slowtick::Platform::Page, file_, report_, unpacking_,
                                 archives_);
  }

  /// A check or an undo of the file `name`. The page takes every word it is
  /// given for a name, so the file is run as a sweep's, laid out as one
  /// file's: the lines and the exit code of slowtick -n or --undo.
  int InMode(std::string_view name, slowtick::SweepModes modes) {
    slowtick::SweepCounts counts;
    slowtick::Count(counts,
                    slowtick::SweepFile(name, file_, report_, modes, &unpacking_, archives_));
    slowtick::SweepSummary(report_, counts, modes);
    return slowtick::SweepExitCode(counts, report_);
  }

 private:
  BrowserFile file_;
  BrowserFile packed_;
  PageReplacer replacer_;
  slowtick::ProgramUnpacking unpacking_;
  PageArchiveReplacer archive_replacer_;
  PageScratchFiles scratch_;
  slowtick::ZipArchives zip_;
  slowtick::ImageArchives archives_;
  PageLines lines_;
  PageReport report_{lines_};
};

// A sweep over the files that the page was given, one call for each: one
// report, with a block for each file that has something to say, and the
// summary at its end.
struct Sweep {
  PageLines lines;
  PageReport report{lines, slowtick::TextLayout::Sweep};
  slowtick::SweepCounts counts;
  slowtick::SweepModes modes;
};
std::optional<Sweep> sweep;

}  // namespace

/// Begins a sweep that repairs, or with `dry_run` only says what it would
/// change, or with `undo` undoes repairs; with `fix_delay` it mends delays
/// too, as --fix-delay does.
extern "C" EMSCRIPTEN_KEEPALIVE void slowtick_sweep_begin(int dry_run, int undo, int fix_delay) {
  sweep.emplace();
  sweep->modes = {dry_run != 0, undo != 0, fix_delay != 0};
}

/// Searches the worker's file as the sweep's file at `path` (UTF-8), as
/// the sweep's modes say.
extern "C" EMSCRIPTEN_KEEPALIVE void slowtick_sweep_file(const char* path) {
  BrowserFile file;
  PageArchiveReplacer replacer(file);
  PageScratchFiles scratch;
  slowtick::ZipArchives zip(replacer, scratch);
  slowtick::ImageArchives archives(zip, scratch);
  // Only asked which packers it knows: the page offers to unpack each
  // such file on its own afterwards.
  BrowserFile packed;
  PageReplacer unpacked;
  slowtick::ProgramUnpacking unpacking(packed, unpacked);
  slowtick::Count(sweep->counts, slowtick::SweepFile(path, file, sweep->report, sweep->modes,
                                                     &unpacking, archives));
  file_failed = file.failed;
  unpack_offered = sweep->report.UnpackOffered();
}

/// Ends the sweep with its summary, which becomes the status line.
extern "C" EMSCRIPTEN_KEEPALIVE void slowtick_sweep_end() {
  slowtick::SweepSummary(sweep->report, sweep->counts, sweep->modes);
  status = sweep->report.Status();
  status_is_error = false;
  sweep.reset();
}

/// Repairs the worker's file, chosen under `name` (UTF-8), or with `check`
/// says what a repair would change, or with `undo` undoes repairs, as the
/// command line's -n and --undo do; returns the run's exit code.
extern "C" EMSCRIPTEN_KEEPALIVE int slowtick_run(const char* name, int check, int undo) {
  OneRun run;
  if (check != 0 || undo != 0) return run.InMode(name, {check != 0, undo != 0});
  const std::string_view params[] = {name};
  return run.Dialogue(params);
}

/// Unpacks the worker's file, chosen under `name` (UTF-8), and repairs the
/// unpacked program, which it hands over as a head, the file's tail and
/// patches; returns the exit code.
extern "C" EMSCRIPTEN_KEEPALIVE int slowtick_unpack(const char* name) {
  const std::string_view params[] = {"--unpack", name};
  return OneRun().Dialogue(params);
}

/// Whether the last run's hint, or the last file's of a sweep, offered to
/// unpack the file.
extern "C" EMSCRIPTEN_KEEPALIVE int slowtick_unpack_offered() { return unpack_offered ? 1 : 0; }

/// Whether the last run, a check, found what a repair would change.
extern "C" EMSCRIPTEN_KEEPALIVE int slowtick_repair_offered() { return repair_offered ? 1 : 0; }

/// The last run's status line, as UTF-8.
extern "C" EMSCRIPTEN_KEEPALIVE const char* slowtick_status() { return status.c_str(); }

/// Whether the last run's status line names an error.
extern "C" EMSCRIPTEN_KEEPALIVE int slowtick_status_is_error() { return status_is_error ? 1 : 0; }

/// Whether a read or write of the last run's file failed.
extern "C" EMSCRIPTEN_KEEPALIVE int slowtick_file_failed() { return file_failed ? 1 : 0; }
