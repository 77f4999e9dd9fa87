#include "sweep/file_set.h"

namespace slowtick {
namespace {

// Inode numbers of one volume differ mostly in their low bits: the
// finalizer of SplitMix64 spreads them over the whole word.
std::size_t Hash(std::uint64_t file) {
  std::uint64_t x = file;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return static_cast<std::size_t>(x ^ (x >> 31));
}

constexpr std::size_t FirstSize = 1024;

}  // namespace

std::uint64_t& FileSet::Find(Volume& volume, std::uint64_t file) {
  const std::size_t mask = volume.slots.size() - 1;
  for (std::size_t k = Hash(file) & mask;; k = (k + 1) & mask) {
    std::uint64_t& slot = volume.slots[k];
    if (slot == 0 || slot == file) return slot;
  }
}

void FileSet::Grow(Volume& volume) {
  std::vector<std::uint64_t> old(volume.slots.empty() ? FirstSize : volume.slots.size() * 2);
  old.swap(volume.slots);
  for (const std::uint64_t file : old) {
    if (file != 0) Find(volume, file) = file;
  }
}

FileSet::Volume& FileSet::Of(std::uint64_t volume) {
  if (last_ < volumes_.size() && volumes_[last_].volume == volume) return volumes_[last_];
  for (last_ = 0; last_ < volumes_.size(); ++last_) {
    if (volumes_[last_].volume == volume) return volumes_[last_];
  }
  volumes_.emplace_back().volume = volume;
  return volumes_.back();
}

bool FileSet::Insert(std::uint64_t volume_number, std::uint64_t file) {
  Volume& volume = Of(volume_number);
  if (file == 0) {
    const bool added = !volume.zero;
    volume.zero = true;
    return added;
  }
  if ((volume.count + 1) * 2 > volume.slots.size()) Grow(volume);
  std::uint64_t& slot = Find(volume, file);
  if (slot != 0) return false;
  slot = file;
  ++volume.count;
  return true;
}

}  // namespace slowtick
