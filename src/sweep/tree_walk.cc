#include "sweep/tree_walk.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/temporary_name.h"

namespace slowtick {
namespace {

namespace fs = std::filesystem;

// Names are UTF-8 on every system; Windows's paths are UTF-16.
fs::path ToPath(const std::string& name) {
#ifdef _WIN32
  return fs::path(std::u8string(name.begin(), name.end()));
#else
  return fs::path(name);
#endif
}

#ifdef _WIN32
constexpr std::string_view Separators = "/\\:";
constexpr char Separator = '\\';
#else
constexpr std::string_view Separators = "/";
constexpr char Separator = '/';
#endif

// An entry's name as the user's path leads to it; the current folder of a
// pattern alone adds nothing. Made in one allocation: a sweep joins a name
// for every file.
std::string Join(const std::string& folder, const std::string& entry) {
  const bool separated = folder.empty() || Separators.find(folder.back()) != std::string_view::npos;
  std::string joined;
  joined.reserve(folder.size() + 1 + entry.size());
  joined += folder;
  if (!separated) joined += Separator;
  joined += entry;
  return joined;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The folder that a pattern's files lie in, as the walk names it.
std::string FolderOf(const std::string& pattern) { return pattern.substr(0, LastPart(pattern)); }

// The listing of the folder `name`, in walk order.
FolderListing List(const std::string& name) {
  FolderListing listing;
  {
    // Closed before the walk goes down, unless kept for its files' opens,
    // so that a deep tree holds a bounded number of folders open.
    OpenFolder folder(name);
    listing.read = folder.List(listing.entries, listing.reason);
    // A replacement's temporary file, another run's or one that a kill
    // left, is no file of the collection: searched, it would be written to
    // and counted, and gone by the time its turn came.
    std::erase_if(listing.entries, [](const FolderEntry& entry) {
      return entry.type != FolderEntry::Type::Folder &&
             IsTemporaryName(std::string_view(entry.name));
    });
    for (FolderEntry& entry : listing.entries) {
      if (entry.type != FolderEntry::Type::Folder && entry.type != FolderEntry::Type::Other) {
        folder.Identify(entry);
      }
    }
    if (listing.read) listing.folder = folder.Keep();
  }
  // The bytes of UTF-8 names, compared as unsigned: the order of their
  // code points.
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return listing;
}

}  // namespace

std::size_t LastPart(std::string_view path) {
  const std::size_t separator = path.find_last_of(Separators);
  return separator == std::string_view::npos ? 0 : separator + 1;
}

bool HasWildcards(std::string_view path) {
  return path.find_first_of("*?", LastPart(path)) != std::string_view::npos;
}

bool MatchesWildcards(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return name.empty();
  if (pattern == ".*" && name.find('.') == std::string_view::npos) return true;
  if (pattern[0] == '*') {
    for (std::size_t skip = 0; skip <= name.size(); ++skip) {
      if (MatchesWildcards(pattern.substr(1), name.substr(skip))) return true;
    }
    return false;
  }
  if (name.empty()) return false;
  if (pattern[0] != '?' && Lower(pattern[0]) != Lower(name[0])) return false;
  return MatchesWildcards(pattern.substr(1), name.substr(1));
}

std::vector<std::string> MatchingFiles(const std::string& pattern) {
  const std::string folder = FolderOf(pattern);
  const std::string_view wanted = std::string_view(pattern).substr(folder.size());
  std::vector<FolderEntry> entries;
  std::string reason;
  // What a failed listing read still counts; where it read nothing, the
  // pattern's own open tells the user.
  (void)OpenFolder(folder.empty() ? "." : folder).List(entries, reason);
  std::vector<std::string> names;
  for (FolderEntry& entry : entries) {
    if (!MatchesWildcards(wanted, entry.name)) continue;
    std::error_code error;
    // A link counts where it leads to a file.
    if (entry.type == FolderEntry::Type::File ||
        ((entry.type == FolderEntry::Type::Link || entry.type == FolderEntry::Type::Unknown) &&
         fs::is_regular_file(ToPath(Join(folder, entry.name)), error))) {
      names.push_back(std::move(entry.name));
    }
  }
  std::sort(names.begin(), names.end());
  for (std::string& name : names) name = Join(folder, name);
  return names;
}

// Lists folders that the walk will come to soon, the last asked for first,
// as a depth-first walk comes to them, on threads of its own.
class FolderLister {
 public:
  explicit FolderLister(unsigned threads) {
    for (unsigned k = 0; k < threads; ++k) {
      try {
        listers_.emplace_back([this] { Run(); });
      } catch (const std::system_error&) {
        break;  // the walk lists what no lister does
      }
    }
  }
  ~FolderLister() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    asked_.notify_all();
    for (std::thread& lister : listers_) lister.join();
  }
  FolderLister(const FolderLister&) = delete;
  FolderLister& operator=(const FolderLister&) = delete;

  // Asks for the folder `name` to be listed ahead, unless enough are.
  void Ahead(const std::string& name) {
    bool asked = false;
    {
      const std::lock_guard lock(mutex_);
      asked = Ask(name);
    }
    if (asked) asked_.notify_one();
  }

  // The listing of `name`: the one made ahead, or one made now.
  FolderListing Take(const std::string& name) {
    std::unique_lock lock(mutex_);
    const auto job = jobs_.find(name);
    if (job == jobs_.end()) {
      lock.unlock();
      return List(name);
    }
    if (!job->second.started) {
      pending_.erase(std::find(pending_.begin(), pending_.end(), name));
      waiting_.store(pending_.size());
      jobs_.erase(job);
      lock.unlock();
      return List(name);
    }
    listed_.wait(lock, [&job] { return job->second.done; });
    FolderListing listing = std::move(job->second.listing);
    jobs_.erase(job);
    return listing;
  }

  // Lists the folder asked for last, if any waits.
  bool ListOne() {
    // Asked without the lock first: idle searchers ask again and again.
    if (waiting_.load() == 0) return false;
    std::unique_lock lock(mutex_);
    if (pending_.empty()) return false;
    ListLast(lock);
    return true;
  }

 private:
  // Folders listed or asked for and not yet taken, at most this many, so
  // that memory does not grow with the tree.
  static constexpr std::size_t MostAhead = 256;

  struct Job {
    bool started = false;
    bool done = false;
    FolderListing listing;
  };

  // Queues the folder `name` unless it is asked for already or enough
  // are; called with the lock held.
  bool Ask(const std::string& name) {
    if (jobs_.size() >= MostAhead || !jobs_.try_emplace(name).second) return false;
    pending_.push_back(name);
    waiting_.store(pending_.size());
    return true;
  }

  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      asked_.wait(lock, [this] { return stop_ || !pending_.empty(); });
      if (stop_) return;
      ListLast(lock);
    }
  }

  // Lists the folder asked for last; `lock` is held, and let go meanwhile.
  void ListLast(std::unique_lock<std::mutex>& lock) {
    const std::string name = std::move(pending_.back());
    pending_.pop_back();
    waiting_.store(pending_.size());
    // A map's elements stay where they are while others come and go.
    Job& job = jobs_.at(name);
    job.started = true;
    lock.unlock();
    FolderListing listing = List(name);
    lock.lock();
    // The walk comes to the folders below soon after: they are listed
    // next, the first of them first, so that the listers keep ahead of the
    // walk however deep the tree.
    bool asked = false;
    for (auto entry = listing.entries.rbegin(); entry != listing.entries.rend(); ++entry) {
      if (entry->type == FolderEntry::Type::Folder) asked = Ask(Join(name, entry->name)) || asked;
    }
    job.listing = std::move(listing);
    job.done = true;
    listed_.notify_all();
    if (asked) asked_.notify_one();
  }

  std::mutex mutex_;
  std::condition_variable asked_;   // a folder to list, or the end
  std::condition_variable listed_;  // a folder listed
  std::vector<std::string> pending_;
  std::atomic<std::size_t> waiting_ = 0;  // pending_'s size
  std::map<std::string, Job> jobs_;
  bool stop_ = false;
  std::vector<std::thread> listers_;
};

TreeWalk::TreeWalk(unsigned listers)
    : lister_(listers > 0 ? std::make_unique<FolderLister>(listers) : nullptr) {}

TreeWalk::~TreeWalk() = default;

bool TreeWalk::ListAhead() { return lister_ && lister_->ListOne(); }

bool TreeWalk::SeenBefore(const std::string& name) {
  std::pair<std::uint64_t, std::uint64_t> identity{};
  // A file whose identity cannot be told is searched: its open says why.
  if (!FileIdentity(name, identity.first, identity.second)) return false;
  return !seen_.Insert(identity.first, identity.second);
}

bool TreeWalk::SeenBefore(const FolderEntry& entry) {
  return entry.known && !seen_.Insert(entry.volume, entry.file);
}

void TreeWalk::Walk(const std::string& path, WalkListener& listener) {
  std::error_code error;
#ifdef _WIN32
  if (HasWildcards(path)) {
    const std::string folder = FolderOf(path);
    WalkFolder(folder, listener, std::string_view(path).substr(folder.size()));
    return;
  }
#endif
  // A path of the command line is followed wherever it leads.
  if (fs::is_directory(fs::status(ToPath(path), error))) {
    if (!SeenBefore(path)) WalkFolder(path, listener, {});
  } else if (!SeenBefore(path)) {
    listener.File(path, false, nullptr);
  }
}

void TreeWalk::WalkFolder(const std::string& name, WalkListener& listener,
                          std::string_view pattern) {
  const FolderListing listing = lister_ ? lister_->Take(name) : List(name);
  if (!listing.read) {
    listener.FolderError(name, listing.reason);
    return;
  }
  const std::vector<FolderEntry>& entries = listing.entries;
  if (lister_) {
    // The last asked for is listed first: the first subfolder, which the
    // walk comes to first.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
      if (entry->type == FolderEntry::Type::Folder) lister_->Ahead(Join(name, entry->name));
    }
  }
  for (const FolderEntry& entry : entries) {
    std::string full = Join(name, entry.name);
    // A pattern chooses among the files; the walk goes into every folder.
    const bool chosen = pattern.empty() || MatchesWildcards(pattern, entry.name);
    switch (entry.type) {
      case FolderEntry::Type::Link: {
        std::error_code target_error;
        const fs::file_status target = fs::status(ToPath(full), target_error);
        if (!target_error && fs::is_directory(target)) {
          listener.LinkNotFollowed(full);
          break;
        }
        // A link to something else than a file is skipped; a broken one
        // gets its open error.
        if (!target_error && !fs::is_regular_file(target)) break;
        if (chosen && !SeenBefore(entry))
          listener.File(std::move(full), !target_error, listing.folder);
        break;
      }
      case FolderEntry::Type::Folder:
        WalkFolder(full, listener, pattern);
        break;
      case FolderEntry::Type::File:
        if (chosen && !SeenBefore(entry)) listener.File(std::move(full), true, listing.folder);
        break;
      case FolderEntry::Type::Unknown:
        // Gone, or its type could not be told: its open says why.
        if (chosen && !SeenBefore(entry)) listener.File(std::move(full), false, listing.folder);
        break;
      case FolderEntry::Type::Other:
        break;  // fifos, sockets and devices are skipped
    }
  }
}

}  // namespace slowtick
