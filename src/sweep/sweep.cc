#include "sweep/sweep.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "archive/zip_archives.h"
#include "engine/window_scan.h"
#include "image/image_archives.h"
#include "platform/archive_replacer.h"
#include "platform/scratch_files.h"
#include "platform/target_file.h"
#include "sweep/recorded_report.h"
#include "sweep/tree_walk.h"

namespace slowtick {
namespace {

// The window that a searcher's passes read into, the members of archives'
// too, reused from file to file.
struct alignas(WindowLead) Window {
  std::array<std::uint8_t, WindowLead + BlockSize> bytes;
};

// What the walk met, in walk order: a file and what its search came to, or
// a line of the walk's own. A sweep on several threads reuses each entry for
// file after file, so that its strings and its report keep their room and a
// file costs no allocation.
struct Entry {
  enum class Kind : std::uint8_t { File, FolderError, LinkNotFollowed };

  // The next file or line of the walk in this entry.
  void Set(Kind kind_, std::string_view name_, std::string_view reason_ = {},
           bool seen_regular_ = false, std::shared_ptr<const KeptFolder> folder_ = nullptr) {
    kind = kind_;
    name.assign(name_);
    reason.assign(reason_);
    seen_regular = seen_regular_;
    folder = std::move(folder_);
  }

  Kind kind = Kind::File;
  std::string name;
  std::string reason;         // a folder's error
  bool seen_regular = false;  // the walk saw a regular file
  // The folder it was met in, kept open until the file is searched.
  std::shared_ptr<const KeptFolder> folder;
  // The file's events, held until its turn; made by the searcher, so that
  // the walk allocates none.
  std::unique_ptr<RecordedReport> events;
  SweepFileResult result;
};

// What every file of a sweep is searched with: its modes, and the scratch
// files of every thread, whose folder is asked once, not for each file.
struct SweepWith {
  SweepModes modes;
  Unpacking* unpacking;
  ScratchFiles& scratch;
};

// Searches the file `name` of the sweep, the members of an archive too, and
// tells its events to `out`.
SweepFileResult SearchFile(const std::string& name, bool seen_regular, const KeptFolder* folder,
                           Report& out, const SweepWith& with) {
  TargetFile file(
      TargetFile::ForSweep{seen_regular, folder != nullptr ? folder->Descriptor() : -1});
  HeldArchiveReplacer replacer(file);
  ZipArchives zip(replacer, with.scratch);
  ImageArchives archives(zip, with.scratch);
  return SweepFile(name, file, out, with.modes, with.unpacking, archives);
}

// Searches the entry's file into its entry.
void SearchEntry(Entry& entry, const SweepWith& with) {
  if (entry.events) {
    entry.events->Clear();
  } else {
    entry.events = std::make_unique<RecordedReport>();
  }
  entry.result =
      SearchFile(entry.name, entry.seen_regular, entry.folder.get(), *entry.events, with);
  entry.folder.reset();
}

// Tells each entry's events and counts it, in walk order, and the progress
// how far the sweep has come.
class Printer {
 public:
  Printer(Report& out, SweepProgress* progress) : out_(out), progress_(progress) {}

  void Print(const Entry& entry) {
    switch (entry.kind) {
      case Entry::Kind::FolderError:
        ++counts.failed;
        SweepFolderError(out_, entry.name, entry.reason);
        return;
      case Entry::Kind::LinkNotFollowed:
        SweepLinkNotFollowed(out_, entry.name);
        return;
      case Entry::Kind::File:
        break;
    }
    entry.events->Replay(out_);
    Counted(entry.result);
  }

  // Where a file searched in walk order tells its events.
  Report& Out() { return out_; }

  // Counts a file whose events were told.
  void Counted(const SweepFileResult& result) {
    Count(counts, result);
    bytes_ += result.bytes;
  }

  // Whether the progress is told.
  bool Progressing() const { return progress_ != nullptr; }

  // The file `name` is searched now, after `files` files of `bytes` bytes.
  void Next(std::string_view name, std::uint64_t files, std::uint64_t bytes) {
    if (progress_ != nullptr) progress_->Searching(files, bytes, name);
  }

  // The bytes of the files printed.
  std::uint64_t Bytes() const { return bytes_; }

  SweepCounts counts;

 private:
  Report& out_;
  SweepProgress* progress_;
  std::uint64_t bytes_ = 0;
};

// One thread: each file searched as the walk meets it, its events told
// as they come.
class SerialSweep final : public WalkListener {
 public:
  SerialSweep(const SweepWith& with, Printer& printer) : with_(with), printer_(printer) {}

  void File(std::string name, bool seen_regular,
            std::shared_ptr<const KeptFolder> folder) override {
    printer_.Next(name, printer_.counts.files, printer_.Bytes());
    printer_.Counted(SearchFile(name, seen_regular, folder.get(), printer_.Out(), with_));
  }
  void FolderError(const std::string& name, const std::string& reason) override {
    entry_.Set(Entry::Kind::FolderError, name, reason);
    printer_.Print(entry_);
  }
  void LinkNotFollowed(const std::string& name) override {
    entry_.Set(Entry::Kind::LinkNotFollowed, name);
    printer_.Print(entry_);
  }

 private:
  const SweepWith& with_;
  Printer& printer_;
  Entry entry_;
};

// Threads that wait for what other threads change through atomics. One
// of them at a time keeps looking for a while before it sleeps, so that the
// thread that makes the change seldom has to wake one: a wake costs that
// thread a system call, and on a virtual machine an interrupt to another
// processor. A thread that changes such a state and then calls Wake takes
// a lock only where some thread sleeps and none looks.
class Sleepers {
 public:
  // Returns once `ready()`, which reads atomics only, holds.
  template <typename Ready>
  void Wait(Ready ready) {
    if (!lookout_.exchange(true)) {
      for (int k = 0; k < LookoutTries; ++k) {
        if (ready()) {
          lookout_.store(false);
          return;
        }
        std::this_thread::yield();
      }
      lookout_.store(false);
    }
    std::unique_lock lock(mutex_);
    sleeping_.fetch_add(1);
    wake_.wait(lock, ready);
    sleeping_.fetch_sub(1);
  }

  // Wakes a thread that sleeps, unless one looks, or every one; call it
  // after the change they wait for.
  void Wake(bool all = false) {
    if (sleeping_.load() == 0 || (!all && lookout_.load())) return;
    { const std::lock_guard lock(mutex_); }
    if (all) {
      wake_.notify_all();
    } else {
      wake_.notify_one();
    }
  }

 private:
  // About a millisecond: a walk of small files hands on a batch every few
  // tens of microseconds, and a wait for a large file does not keep a
  // processor busy for long.
  static constexpr int LookoutTries = 2000;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<unsigned> sleeping_ = 0;
  std::atomic<bool> lookout_ = false;
};

// Several threads: the walk puts what it meets into a ring of entries in
// walk order, searchers take the entries one by one, and each entry is
// printed once it and all before it are done, by whichever thread finishes
// the last of them, so the report is the one thread's whatever the
// scheduling. No lock is taken while every thread has work.
class ParallelSweep final : public WalkListener {
 public:
  ParallelSweep(const SweepWith& with, Printer& printer, TreeWalk& walk)
      : with_(with), printer_(printer), tree_(walk) {}

  // The searchers; false when the system gave no thread at all.
  [[nodiscard]] bool Start(unsigned threads) {
    // Made here, so that a sweep on one thread does not touch its pages.
    ring_ = std::make_unique<Slot[]>(MostWaiting);
    for (unsigned k = 0; k < threads; ++k) {
      try {
        searchers_.emplace_back([this] { Search(); });
      } catch (const std::system_error&) {
        break;  // fewer threads than asked for: the report is the same
      }
    }
    return !searchers_.empty();
  }

  // Lets the searchers finish what the walk met and waits for them; every
  // entry is printed then.
  void Finish() {
    walked_.store(walk_ << 1 | WalkEnded);
    idle_.Wake(true);
    for (std::thread& searcher : searchers_) searcher.join();
  }

  void File(std::string name, bool seen_regular,
            std::shared_ptr<const KeptFolder> folder) override {
    Add(Entry::Kind::File, name, {}, seen_regular, std::move(folder));
  }
  void FolderError(const std::string& name, const std::string& reason) override {
    Add(Entry::Kind::FolderError, name, reason);
  }
  void LinkNotFollowed(const std::string& name) override {
    Add(Entry::Kind::LinkNotFollowed, name);
  }

 private:
  // Entries not yet printed, at most this many, so that a huge tree or a
  // slow file at the front holds neither every name nor every block.
  static constexpr std::uint64_t MostWaiting = 4096;
  // The walk hands on entries this many at a time: searchers that wait are
  // woken once for a handful of small files, not for each.
  static constexpr std::uint64_t Batch = 16;
  // The low bit of walked_: the walk has ended.
  static constexpr std::uint64_t WalkEnded = 1;

  // Entry k of the walk lives in slot k % MostWaiting from the walk's Add
  // until it is printed.
  struct Slot {
    Entry entry;
    std::atomic<bool> done = false;  // searched, or one of the walk's own lines
  };

  Slot& SlotOf(std::uint64_t k) { return ring_[k % MostWaiting]; }

  void Add(Entry::Kind kind, std::string_view name, std::string_view reason = {},
           bool seen_regular = false, std::shared_ptr<const KeptFolder> folder = nullptr) {
    if (walk_ - printed_.load() >= MostWaiting) {
      HandOn();
      walk_waits_.Wait([this] { return walk_ - printed_.load() < MostWaiting; });
    }
    SlotOf(walk_).entry.Set(kind, name, reason, seen_regular, std::move(folder));
    ++walk_;
    if (walk_ - handed_on_ >= Batch) HandOn();
  }

  // Lets the searchers see what the walk has met since it last did.
  void HandOn() {
    handed_on_ = walk_;
    walked_.store(walk_ << 1);
    idle_.Wake();
  }

  // A searcher, with a window of its own: takes the next entry of the walk
  // until none is left.
  void Search() {
    const auto window = std::make_unique<Window>();
    UseThreadWindow(window->bytes);
    for (std::uint64_t k = taken_.load();;) {
      const std::uint64_t walked = walked_.load();
      if (k >= walked >> 1) {
        if ((walked & WalkEnded) != 0) break;
        // A searcher with nothing to search lists the folders that the
        // walk comes to next, so that it does not wait for them.
        if (tree_.ListAhead()) continue;
        idle_.Wait([this, walked] { return walked_.load() != walked; });
        k = taken_.load();
        continue;
      }
      if (!taken_.compare_exchange_weak(k, k + 1)) continue;
      // Another searcher takes the next entry, or ends, while this one
      // searches.
      if (k + 1 < walked >> 1 || (walked & WalkEnded) != 0) idle_.Wake();
      Slot& slot = SlotOf(k);
      Entry& entry = slot.entry;
      if (entry.kind == Entry::Kind::File) {
        Progress(entry.name);
        SearchEntry(entry, with_);
      }
      slot.done.store(true);
      PrintReady();
    }
    UseThreadWindow({});
  }

  // Tells the progress that `name` is searched now, unless another thread
  // is telling it: the line shows one name of those being searched.
  void Progress(std::string_view name) {
    if (!printer_.Progressing() || !progress_.try_lock()) return;
    printer_.Next(name, files_.load(), bytes_.load());
    progress_.unlock();
  }

  // Prints the entries at the front that are done, unless another thread
  // is printing them: one thread prints at a time, in walk order.
  void PrintReady() {
    for (;;) {
      if (printing_.exchange(true)) return;  // that thread looks again below
      std::uint64_t front = printed_.load();
      const std::uint64_t first = front;
      for (Slot* slot = &SlotOf(front); slot->done.load(); slot = &SlotOf(front)) {
        printer_.Print(slot->entry);
        slot->done.store(false);
        printed_.store(++front);
      }
      files_.store(printer_.counts.files);
      bytes_.store(printer_.Bytes());
      printing_.store(false);
      if (front != first) walk_waits_.Wake();
      // An entry done while this thread printed was left to it.
      if (!SlotOf(front).done.load()) return;
    }
  }

  const SweepWith& with_;
  Printer& printer_;
  TreeWalk& tree_;
  std::unique_ptr<Slot[]> ring_;
  std::uint64_t walk_ = 0;       // the walk's alone: the entries it met
  std::uint64_t handed_on_ = 0;  // the walk's alone: those it handed on
  // The entries handed on, shifted left by one, and WalkEnded.
  std::atomic<std::uint64_t> walked_ = 0;
  std::atomic<std::uint64_t> taken_ = 0;    // the next entry for a searcher
  std::atomic<std::uint64_t> printed_ = 0;  // the entries printed
  std::atomic<bool> printing_ = false;
  // The printer's counts where the progress reads them.
  std::atomic<std::uint64_t> files_ = 0;
  std::atomic<std::uint64_t> bytes_ = 0;
  std::mutex progress_;
  Sleepers idle_;        // searchers that wait for the walk
  Sleepers walk_waits_;  // the walk, where it waits for room
  std::vector<std::thread> searchers_;
};

// Threads that list folders ahead of a walk for `threads` searchers,
// which list too while they have nothing to search: a few keep up with
// many searchers.
unsigned ListerCount(unsigned threads) { return std::clamp(threads / 4, 1u, 4u); }

// The searchers for `threads` threads beside `listers`: as many, unless
// both together would be more threads than the machine has processors
// and several list. A lister that waits for a processor keeps the walk
// waiting, and with it every searcher; on a tree of small files a run on
// all 15 processors of a machine took a tenth less with 12 searchers
// beside its 3 listers than with 15.
unsigned SearcherCount(unsigned threads, unsigned listers) {
  const unsigned processors = std::thread::hardware_concurrency();
  if (listers <= 1 || processors == 0 || threads + listers <= processors) return threads;
  return std::max(threads - listers, 1u);
}

}  // namespace

int RunSweep(std::span<const std::string_view> paths, SweepModes modes, unsigned threads,
             Report& out, Unpacking* unpacking, SweepProgress* progress) {
  PrintBanner(out);
  Printer printer(out, progress);
  // A walk on one thread would keep the searchers waiting on a tree of
  // small files: some threads list its folders ahead.
  const unsigned listers = threads > 1 ? ListerCount(threads) : 0;
  TreeWalk walk(listers);
  SystemScratchFiles scratch;
  const SweepWith with{modes, unpacking, scratch};
  ParallelSweep parallel(with, printer, walk);
  if (threads > 1 && parallel.Start(SearcherCount(threads, listers))) {
    for (const std::string_view path : paths) walk.Walk(std::string(path), parallel);
    parallel.Finish();
  } else {
    SerialSweep serial(with, printer);
    for (const std::string_view path : paths) walk.Walk(std::string(path), serial);
  }
  if (progress != nullptr) progress->Finished();
  SweepSummary(out, printer.counts, modes);
  return SweepExitCode(printer.counts, out);
}

}  // namespace slowtick
