/*
 * Compares bytes with the fragment's pattern; neither function checks a length, so FragmentLen
 * bytes must be readable.
 */
#include "fragment_signature.h"

namespace slowtick {

bool MatchesSharedBytes(const std::uint8_t* bytes) {
  for (std::size_t k = 0; k < FragmentLen; ++k) {
    if (k >= ChangedFirst && k < ChangedEnd) continue;
    // The pattern must be 0 wherever the mask is, or nothing could match.
    if ((bytes[k] & FragmentMask[k]) != FragmentPattern[k]) return false;
  }
  return true;
}

bool MatchesFragment(const std::uint8_t* bytes) {
  if (!MatchesSharedBytes(bytes)) return false;
  for (std::size_t k = ChangedFirst; k < ChangedEnd; ++k) {
    if (bytes[k] != FragmentPattern[k]) return false;
  }
  return true;
}

}  // namespace slowtick
