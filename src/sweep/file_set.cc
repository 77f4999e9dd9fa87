#include "sweep/file_set.h"

namespace slowtick {
namespace {

// Inode numbers of one volume differ mostly in their low bits: the
// finalizer of SplitMix64 spreads them over the whole word.
std::size_t Hash(std::uint64_t volume, std::uint64_t file) {
  std::uint64_t x = file ^ (volume * 0x9E3779B97F4A7C15u);
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return static_cast<std::size_t>(x ^ (x >> 31));
}

constexpr std::size_t FirstSize = 1024;

}  // namespace

FileSet::Slot& FileSet::Find(std::uint64_t volume, std::uint64_t file) {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t k = Hash(volume, file) & mask;; k = (k + 1) & mask) {
    Slot& slot = slots_[k];
    if (!slot.used || (slot.volume == volume && slot.file == file)) return slot;
  }
}

void FileSet::Grow() {
  std::vector<Slot> old(slots_.empty() ? FirstSize : slots_.size() * 2);
  old.swap(slots_);
  for (const Slot& slot : old) {
    if (slot.used) Find(slot.volume, slot.file) = slot;
  }
}

bool FileSet::Insert(std::uint64_t volume, std::uint64_t file) {
  if ((count_ + 1) * 2 > slots_.size()) Grow();
  Slot& slot = Find(volume, file);
  if (slot.used) return false;
  slot = {volume, file, true};
  ++count_;
  return true;
}

}  // namespace slowtick
