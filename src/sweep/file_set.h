// The files that a walk has met, by their identities.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace slowtick {

/// A set of file identities (a volume and a file on it), each volume's
/// file numbers in one array, found by their hash: a walk of many small
/// files adds one for each, and a node allocated per file cost more than
/// the rest of the walk's own work. A number takes 8 bytes, so that the
/// table of a large tree stays small in the cache and in pages touched.
class FileSet {
 public:
  /// Adds the file `file` of the volume `volume`; false where it was there.
  [[nodiscard]] bool Insert(std::uint64_t volume, std::uint64_t file);

 private:
  struct Volume {
    std::uint64_t volume = 0;
    // A power of two of slots, at most half used; 0 is a free slot, and the
    // file numbered 0 is told by `zero`.
    std::vector<std::uint64_t> slots;
    std::size_t count = 0;
    bool zero = false;
  };

  // The slot where `file` is, or the free one where it would go.
  static std::uint64_t& Find(Volume& volume, std::uint64_t file);
  static void Grow(Volume& volume);
  Volume& Of(std::uint64_t volume);

  // Mostly one; the one met last is asked first, since a tree's files lie
  // mostly on one volume.
  std::vector<Volume> volumes_;
  std::size_t last_ = 0;
};

}  // namespace slowtick
