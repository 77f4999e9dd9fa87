// In-memory search for fragment candidates: a fast filter on fixed bytes
// finds positions where a fragment could start, then every byte that its
// forms share is checked (MatchesSharedBytes). The caller tells the forms
// apart by the other bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace slowtick {

/// Returned by FindCandidate when there is no candidate.
inline constexpr std::size_t NoCandidate = static_cast<std::size_t>(-1);

/// Index of the leftmost position at or after `from` where all FragmentLen
/// bytes lie inside `data` and every fixed byte that the fragment's forms
/// share matches, or NoCandidate.
std::size_t FindCandidate(std::span<const std::uint8_t> data, std::size_t from);

/// The ways of running the filter. They give the same results; the vector
/// ones exist only where the compiler and the processor offer them.
enum class FilterPath {
  Scalar,  // portable C++
  Sse2,    // 16 positions per step, on every x86-64
  Avx2,    // 32 positions per step, where the processor has AVX2
};

/// The paths that this build can run on this processor, slowest first.
std::span<const FilterPath> AvailableFilterPaths();

/// FindCandidate on `path`, which must be one of AvailableFilterPaths().
std::size_t FindCandidateWith(FilterPath path, std::span<const std::uint8_t> data,
                              std::size_t from);

/// Makes FindCandidate take `path`, one of AvailableFilterPaths(), in the
/// whole process; until then it takes the fastest. For tests that run the
/// scan on every path; not thread-safe.
void SetFilterPath(FilterPath path);

}  // namespace slowtick
