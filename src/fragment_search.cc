/*
 * Jumps with memchr to each place that holds the pattern's first byte and lets MatchesSharedBytes
 * judge it, going on one byte later after a mismatch.
 */
#include "fragment_search.h"

#include <cstring>

#include "fragment_signature.h"

namespace slowtick {

std::size_t FindCandidate(std::span<const std::uint8_t> data, std::size_t from) {
  if (data.size() < FragmentLen) return NoCandidate;
  // Cannot wrap around, since shorter data has already returned.
  const std::size_t last_start = data.size() - FragmentLen;
  const std::uint8_t* base = data.data();
  for (std::size_t pos = from; pos <= last_start; ++pos) {
    const void* hit = std::memchr(base + pos, FragmentPattern[0], last_start + 1 - pos);
    if (hit == nullptr) return NoCandidate;
    pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - base);
    if (MatchesSharedBytes(base + pos)) return pos;
  }
  return NoCandidate;
}

}  // namespace slowtick
