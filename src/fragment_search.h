// In-memory search for fragment candidates: a fast filter on fixed bytes
// finds positions where a fragment could start, then every byte that the
// unrepaired and the repaired form share is checked. The caller tells the
// two forms apart by the changed bytes alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace slowtick {

/// Returned by FindCandidate when there is no candidate.
inline constexpr std::size_t NoCandidate = static_cast<std::size_t>(-1);

/// Index of the leftmost position at or after `from` where all FragmentLen
/// bytes lie inside `data` and every fixed byte outside the changed span
/// matches, or NoCandidate.
std::size_t FindCandidate(std::span<const std::uint8_t> data, std::size_t from);

}  // namespace slowtick
