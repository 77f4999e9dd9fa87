// The files that a walk has met, by their identities.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace slowtick {

/// A set of file identities (a volume and a file on it) in one array,
/// found by their hash: a walk of many small files adds one for each, and a
/// node allocated per file cost more than the rest of the walk's own work.
class FileSet {
 public:
  /// Adds the file `file` of the volume `volume`; false where it was there.
  [[nodiscard]] bool Insert(std::uint64_t volume, std::uint64_t file);

 private:
  struct Slot {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool used = false;
  };

  // The slot where the identity is, or the free one where it would go.
  Slot& Find(std::uint64_t volume, std::uint64_t file);
  void Grow();

  std::vector<Slot> slots_;  // a power of two of them, at most half used
  std::size_t count_ = 0;
};

}  // namespace slowtick
