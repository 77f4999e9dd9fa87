#include "engine/fragment_signature.h"

namespace slowtick {
namespace {

// The two forms differ only inside the changed span, so a position that
// matches the shared bytes is told apart by that span alone.
bool ChangedSpanMatches(const std::uint8_t* bytes, const FragmentBytes& form) {
  for (std::size_t k = ChangedFirst; k < ChangedEnd; ++k) {
    if ((bytes[k] & FragmentMask[k]) != form[k]) return false;
  }
  return true;
}

}  // namespace

bool MatchesSharedBytes(const std::uint8_t* bytes) {
  for (std::size_t k = 0; k < FragmentLen; ++k) {
    if (k >= ChangedFirst && k < ChangedEnd) continue;
    if ((bytes[k] & FragmentMask[k]) != FragmentPattern[k]) return false;
  }
  return true;
}

FragmentForm ClassifyFragment(const std::uint8_t* bytes) {
  if (!MatchesSharedBytes(bytes)) return FragmentForm::None;
  if (ChangedSpanMatches(bytes, FragmentPattern)) return FragmentForm::Unrepaired;
  if (ChangedSpanMatches(bytes, FragmentReplacement)) return FragmentForm::Repaired;
  return FragmentForm::None;
}

}  // namespace slowtick
