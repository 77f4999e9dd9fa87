#include "sweep/tree_walk.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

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

// An entry's name as the user's path leads to it.
std::string Join(const std::string& folder, const std::string& entry) {
#ifdef _WIN32
  constexpr std::string_view separators = "/\\";
  constexpr char separator = '\\';
#else
  constexpr std::string_view separators = "/";
  constexpr char separator = '/';
#endif
  if (!folder.empty() && separators.find(folder.back()) != std::string_view::npos) {
    return folder + entry;
  }
  return folder + separator + entry;
}

// The listing of the folder `name`, in walk order.
FolderListing List(const std::string& name) {
  FolderListing listing;
  {
    // Closed before the walk goes down, so that a deep tree holds no more
    // than one folder open for each lister.
    OpenFolder folder(name);
    listing.read = folder.List(listing.entries, listing.reason);
    for (FolderEntry& entry : listing.entries) {
      if (entry.type != FolderEntry::Type::Folder && entry.type != FolderEntry::Type::Other) {
        folder.Identify(entry);
      }
    }
  }
  // The bytes of UTF-8 names, compared as unsigned: the order of their
  // code points.
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return listing;
}

}  // namespace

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
    {
      const std::lock_guard lock(mutex_);
      if (jobs_.size() >= MostAhead || !jobs_.try_emplace(name).second) return;
      pending_.push_back(name);
    }
    asked_.notify_one();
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
      jobs_.erase(job);
      lock.unlock();
      return List(name);
    }
    listed_.wait(lock, [&job] { return job->second.done; });
    FolderListing listing = std::move(job->second.listing);
    jobs_.erase(job);
    return listing;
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

  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      asked_.wait(lock, [this] { return stop_ || !pending_.empty(); });
      if (stop_) return;
      const std::string name = std::move(pending_.back());
      pending_.pop_back();
      // A map's elements stay where they are while others come and go.
      Job& job = jobs_.at(name);
      job.started = true;
      lock.unlock();
      FolderListing listing = List(name);
      lock.lock();
      job.listing = std::move(listing);
      job.done = true;
      listed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable asked_;   // a folder to list, or the end
  std::condition_variable listed_;  // a folder listed
  std::vector<std::string> pending_;
  std::map<std::string, Job> jobs_;
  bool stop_ = false;
  std::vector<std::thread> listers_;
};

TreeWalk::TreeWalk(unsigned listers)
    : lister_(listers > 0 ? std::make_unique<FolderLister>(listers) : nullptr) {}

TreeWalk::~TreeWalk() = default;

bool TreeWalk::SeenBefore(const std::string& name) {
  std::pair<std::uint64_t, std::uint64_t> identity{};
  // A file whose identity cannot be told is searched: its open says why.
  if (!FileIdentity(name, identity.first, identity.second)) return false;
  return !seen_.insert(identity).second;
}

bool TreeWalk::SeenBefore(const FolderEntry& entry) {
  return entry.known && !seen_.insert({entry.volume, entry.file}).second;
}

void TreeWalk::Walk(const std::string& path, WalkListener& listener) {
  std::error_code error;
  // A path of the command line is followed wherever it leads.
  if (fs::is_directory(fs::status(ToPath(path), error))) {
    if (!SeenBefore(path)) WalkFolder(path, listener);
  } else if (!SeenBefore(path)) {
    listener.File(path, false);
  }
}

void TreeWalk::WalkFolder(const std::string& name, WalkListener& listener) {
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
    const std::string full = Join(name, entry.name);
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
        if (!SeenBefore(entry)) listener.File(full, !target_error);
        break;
      }
      case FolderEntry::Type::Folder:
        WalkFolder(full, listener);
        break;
      case FolderEntry::Type::File:
        if (!SeenBefore(entry)) listener.File(full, true);
        break;
      case FolderEntry::Type::Unknown:
        // Gone, or its type could not be told: its open says why.
        if (!SeenBefore(entry)) listener.File(full, false);
        break;
      case FolderEntry::Type::Other:
        break;  // fifos, sockets and devices are skipped
    }
  }
}

}  // namespace slowtick
