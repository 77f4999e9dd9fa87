#include "sweep/sweep.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "archive/zip_archives.h"
#include "engine/window_scan.h"
#include "platform/archive_replacer.h"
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
// a line of the walk's own.
struct Entry {
  enum class Kind : std::uint8_t { File, FolderError, LinkNotFollowed };
  Entry(Kind kind_, std::string name_, std::string reason_ = {}, bool seen_regular_ = false)
      : kind(kind_),
        name(std::move(name_)),
        reason(std::move(reason_)),
        seen_regular(seen_regular_) {}

  Kind kind;
  std::string name;
  std::string reason;  // a folder's error
  bool seen_regular;   // the walk saw a regular file
  // The file's events, held until its turn; made by the searcher, so that
  // the walk allocates no more than the entry.
  std::unique_ptr<RecordedReport> events;
  SweepFileResult result;
  bool searched = kind != Kind::File;  // the walk's own lines need no search
};

// Searches one file of the sweep, the members of an archive too, into its
// entry.
void SearchEntry(Entry& entry, SweepModes modes, Unpacking* unpacking) {
  TargetFile file(entry.seen_regular);
  HeldArchiveReplacer replacer(file);
  ZipArchives archives(replacer);
  entry.events = std::make_unique<RecordedReport>();
  entry.result = SweepFile(entry.name, file, *entry.events, modes, unpacking, archives);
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
    Count(counts, entry.result);
    bytes_ += entry.result.bytes;
  }

  // The file `name` is searched now, after those counted so far.
  void Next(std::string_view name) {
    if (progress_ != nullptr) progress_->Searching(counts.files, bytes_, name);
  }

  SweepCounts counts;

 private:
  Report& out_;
  SweepProgress* progress_;
  std::uint64_t bytes_ = 0;
};

// One thread: each file searched as the walk meets it.
class SerialSweep final : public WalkListener {
 public:
  SerialSweep(SweepModes modes, Unpacking* unpacking, Printer& printer)
      : modes_(modes), unpacking_(unpacking), printer_(printer) {}

  void File(const std::string& name, bool seen_regular) override {
    Entry entry{Entry::Kind::File, name, {}, seen_regular};
    printer_.Next(name);
    SearchEntry(entry, modes_, unpacking_);
    printer_.Print(entry);
  }
  void FolderError(const std::string& name, const std::string& reason) override {
    printer_.Print({Entry::Kind::FolderError, name, reason});
  }
  void LinkNotFollowed(const std::string& name) override {
    printer_.Print({Entry::Kind::LinkNotFollowed, name});
  }

 private:
  SweepModes modes_;
  Unpacking* unpacking_;
  Printer& printer_;
};

// Several threads: the walk queues what it meets and searchers take the
// files in turn; each entry is printed once it and all before it are done,
// by whichever thread finishes the last of them, so the report is the one
// thread's whatever the scheduling.
class ParallelSweep final : public WalkListener {
 public:
  ParallelSweep(SweepModes modes, Unpacking* unpacking, Printer& printer)
      : modes_(modes), unpacking_(unpacking), printer_(printer) {}

  // The searchers; false when the system gave no thread at all.
  [[nodiscard]] bool Start(unsigned threads) {
    threads_ = threads;
    for (unsigned k = 0; k < threads; ++k) {
      try {
        searchers_.emplace_back([this] { Search(); });
      } catch (const std::system_error&) {
        break;  // fewer threads than asked for: the report is the same
      }
    }
    return !searchers_.empty();
  }

  // Lets the searchers finish what is queued and waits for them; every
  // entry is printed then.
  void Finish() {
    HandOn();
    {
      const std::lock_guard lock(mutex_);
      walk_done_ = true;
    }
    work_.notify_all();
    for (std::thread& searcher : searchers_) searcher.join();
  }

  void File(const std::string& name, bool seen_regular) override {
    Add({Entry::Kind::File, name, {}, seen_regular});
  }
  void FolderError(const std::string& name, const std::string& reason) override {
    Add({Entry::Kind::FolderError, name, reason});
  }
  void LinkNotFollowed(const std::string& name) override {
    Add({Entry::Kind::LinkNotFollowed, name});
  }

 private:
  // Entries not yet printed, at most this many, so that a huge tree or a
  // slow file at the front holds neither every name nor every block.
  static constexpr std::size_t MostWaiting = 4096;
  // The walk hands on entries this many at a time, and a searcher takes up
  // to this many files at a time: the lock is taken once for a handful of
  // small files, not for each.
  static constexpr std::size_t Batch = 16;

  void Add(Entry entry) {
    walked_.push_back(std::move(entry));
    if (walked_.size() >= Batch) HandOn();
  }

  // Queues what the walk has met since it last did.
  void HandOn() {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return waiting_.size() < MostWaiting; });
    for (Entry& entry : walked_) waiting_.push_back(std::move(entry));
    walked_.clear();
    PrintReady();  // the walk's own lines, where they come first
    const bool wake = idle_ > 0 && Ready();
    lock.unlock();
    if (wake) work_.notify_one();
  }

  // A searcher, with a window of its own.
  void Search() {
    const auto window = std::make_unique<Window>();
    UseThreadWindow(window->bytes);
    SearchTaken();
    UseThreadWindow({});
  }

  // A searcher's loop: the next files not yet taken, until the walk is done
  // and none is left.
  void SearchTaken() {
    std::vector<Entry*> taken;
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      work_.wait(lock, [this] { return Ready() || walk_done_; });
      --idle_;
      if (!NextFile()) return;
      // While the walk goes on, half of what waits, so that another
      // searcher gets files too; at its end, an even share. A deque's
      // elements stay where they are while others come and go.
      const std::size_t share = std::clamp<std::size_t>(
          walk_done_ ? (Untaken() + threads_ - 1) / threads_ : Untaken() / 2, 1, Batch);
      taken.clear();
      while (taken.size() < share && NextFile()) {
        taken.push_back(&waiting_[Ahead()]);
        ++taken_;
      }
      const bool wake = idle_ > 0 && Ready();
      printer_.Next(taken.front()->name);
      lock.unlock();
      if (wake) work_.notify_one();
      for (Entry* entry : taken) SearchEntry(*entry, modes_, unpacking_);
      lock.lock();
      for (Entry* entry : taken) entry->searched = true;
      PrintReady();
    }
  }

  // Whether a file waits to be taken; moves `taken_` past the walk's own
  // lines, which need no search and may be printed already.
  bool NextFile() {
    taken_ = std::max(taken_, printed_);
    while (Ahead() < waiting_.size() && waiting_[Ahead()].kind != Entry::Kind::File) {
      ++taken_;
    }
    return Ahead() < waiting_.size();
  }

  // The entries queued and not yet taken, the walk's own lines among them.
  std::size_t Untaken() const { return waiting_.size() - Ahead(); }
  // How far `taken_` is ahead of the front of waiting_, which holds every
  // entry between them: at most its bounded length.
  std::size_t Ahead() const { return static_cast<std::size_t>(taken_ - printed_); }

  // Whether a searcher should take files: a batch of them waits, or the
  // last ones. Waking a searcher for each small file as the walk meets it
  // would cost more than the search.
  bool Ready() { return NextFile() && (walk_done_ || Untaken() >= Batch); }

  // Prints the entries at the front that are done. Called with the lock
  // held: one thread prints at a time, in walk order.
  void PrintReady() {
    bool freed = false;
    while (!waiting_.empty() && waiting_.front().searched) {
      printer_.Print(waiting_.front());
      waiting_.pop_front();
      ++printed_;
      freed = true;
    }
    if (freed) room_.notify_one();
  }

  SweepModes modes_;
  Unpacking* unpacking_;
  Printer& printer_;
  unsigned threads_ = 1;
  std::vector<Entry> walked_;  // the walk's alone: met, not yet queued
  std::mutex mutex_;
  std::condition_variable work_;  // a file to take, or the walk's end
  std::condition_variable room_;  // room in `waiting_`
  std::deque<Entry> waiting_;
  std::uint64_t printed_ = 0;  // entries printed: the walk order of waiting_'s front
  std::uint64_t taken_ = 0;    // the walk order of the next entry to look at for a file
  unsigned idle_ = 0;          // searchers waiting for work
  bool walk_done_ = false;
  std::vector<std::thread> searchers_;
};

void Walk(std::span<const std::string_view> paths, unsigned listers, WalkListener& listener) {
  TreeWalk walk(listers);
  for (const std::string_view path : paths) walk.Walk(std::string(path), listener);
}

// Threads that list folders ahead of a walk for `threads` searchers: a
// few keep up with many searchers.
unsigned ListerCount(unsigned threads) { return std::clamp(threads / 4, 1u, 4u); }

}  // namespace

int RunSweep(std::span<const std::string_view> paths, SweepModes modes, unsigned threads,
             Report& out, Unpacking* unpacking, SweepProgress* progress) {
  PrintBanner(out);
  Printer printer(out, progress);
  ParallelSweep parallel(modes, unpacking, printer);
  if (threads > 1 && parallel.Start(threads)) {
    // A walk on one thread would keep the searchers waiting on a tree of
    // small files: some threads list its folders ahead.
    Walk(paths, ListerCount(threads), parallel);
    parallel.Finish();
  } else {
    SerialSweep serial(modes, unpacking, printer);
    Walk(paths, 0, serial);
  }
  if (progress != nullptr) progress->Finished();
  SweepSummary(out, printer.counts, modes);
  return SweepExitCode(printer.counts, out);
}

}  // namespace slowtick
