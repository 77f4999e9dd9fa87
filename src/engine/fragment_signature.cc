#include "engine/fragment_signature.h"

namespace slowtick {
namespace {

// Volatile, so that the compiler loads the pointer at every use and cannot
// tell what it points to; constant-initialised, so no start-up code sets it.
constinit const FragmentByte* const volatile Rows = fragment_table::Rows.data();

// The two forms differ only inside the changed span, so a position that
// matches the shared bytes is told apart by that span alone.
bool ChangedSpanMatches(const std::uint8_t* bytes, std::uint8_t FragmentByte::*form) {
  const FragmentByte* rows = Rows;
  for (std::size_t k = ChangedFirst; k < ChangedEnd; ++k) {
    if ((bytes[k] & rows[k].mask) != rows[k].*form) return false;
  }
  return true;
}

}  // namespace

const FragmentByte* RunTimeFragmentRows() { return Rows; }

bool MatchesSharedBytes(const std::uint8_t* bytes) {
  const FragmentByte* rows = Rows;
  for (std::size_t k = 0; k < FragmentLen; ++k) {
    if (k >= ChangedFirst && k < ChangedEnd) continue;
    if ((bytes[k] & rows[k].mask) != rows[k].pattern) return false;
  }
  return true;
}

FragmentForm ClassifyFragment(const std::uint8_t* bytes) {
  if (!MatchesSharedBytes(bytes)) return FragmentForm::None;
  if (ChangedSpanMatches(bytes, &FragmentByte::pattern)) return FragmentForm::Unrepaired;
  if (ChangedSpanMatches(bytes, &FragmentByte::replacement)) return FragmentForm::Repaired;
#if __STDC_HOSTED__
  const FragmentByte* rows = Rows;
  for (std::size_t k = ChangedFirst; k < ChangedEnd; ++k) {
    if (bytes[k] != rows[k].pattern && bytes[k] != rows[k].replacement) return FragmentForm::None;
  }
  return FragmentForm::Mixed;
#else
  return FragmentForm::None;
#endif
}

}  // namespace slowtick
