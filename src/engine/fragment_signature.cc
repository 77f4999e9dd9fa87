#include "engine/fragment_signature.h"

namespace slowtick {
namespace {

// Volatile, so that the compiler loads the pointer at every use and cannot
// tell what it points to; constant-initialised, so no start-up code sets it.
constinit const FragmentByte* const volatile Rows = fragment_table::Rows.data();

// The bytes that MatchesSharedBytes leaves to ClassifyFragment. The DOS
// program knows no mended form, and its scan stays as it was.
#ifdef SLOWTICK_DOS_ONLY
constexpr std::size_t UnsharedFirst = ChangedFirst;
#else
constexpr std::size_t UnsharedFirst = MendFirst;
#endif

// The unrepaired and the repaired form differ only inside the changed span,
// so a position that matches the shared bytes is told apart by that span
// and by the bytes before it that the mended form changes.
bool ChangedSpanMatches(const std::uint8_t* bytes, std::uint8_t FragmentByte::*form) {
  const FragmentByte* rows = Rows;
  for (std::size_t k = UnsharedFirst; k < ChangedEnd; ++k) {
    if ((bytes[k] & rows[k].mask) != rows[k].*form) return false;
  }
  return true;
}

}  // namespace

const FragmentByte* RunTimeFragmentRows() { return Rows; }

bool MatchesSharedBytes(const std::uint8_t* bytes) {
  const FragmentByte* rows = Rows;
  for (std::size_t k = 0; k < FragmentLen; ++k) {
    if (k >= UnsharedFirst && k < ChangedEnd) continue;
    if ((bytes[k] & rows[k].mask) != rows[k].pattern) return false;
  }
  return true;
}

FragmentForm ClassifyFragment(const std::uint8_t* bytes) {
  if (!MatchesSharedBytes(bytes)) return FragmentForm::None;
  if (ChangedSpanMatches(bytes, &FragmentByte::pattern)) return FragmentForm::Unrepaired;
  if (ChangedSpanMatches(bytes, &FragmentByte::replacement)) return FragmentForm::Repaired;
#ifndef SLOWTICK_DOS_ONLY
  bool mended = true;
  for (std::size_t k = MendFirst; k < MendEnd; ++k) {
    const FragmentByte& row = MendedRows[k - MendFirst];
    mended = mended && (bytes[k] & row.mask) == row.pattern;
  }
  if (mended) return FragmentForm::Mended;
  // The longest start of the span in the shipped or repaired form, byte by
  // byte, and the longest end of it mended: they meet or overlap in a copy
  // whose writes were stopped between its places.
  const FragmentByte* shipped = Rows;
  std::size_t shipped_end = MendFirst;
  while (shipped_end < MendEnd) {
    const FragmentByte& row = shipped[shipped_end];
    const std::uint8_t byte = bytes[shipped_end];
    if ((byte & row.mask) != row.pattern && (row.mask != 0xFF || byte != row.replacement)) break;
    ++shipped_end;
  }
  std::size_t mended_start = MendEnd;
  while (mended_start > MendFirst &&
         (bytes[mended_start - 1] & MendedRows[mended_start - 1 - MendFirst].mask) ==
             MendedRows[mended_start - 1 - MendFirst].pattern) {
    --mended_start;
  }
  if (shipped_end < MendEnd && mended_start <= shipped_end) return FragmentForm::MendMixed;
#endif
#if __STDC_HOSTED__
  // A mix differs from both forms only in the changed span; the bytes
  // before it that the mended form rewrites are the shipped ones.
  const FragmentByte* rows = Rows;
  for (std::size_t k = UnsharedFirst; k < ChangedFirst; ++k) {
    if ((bytes[k] & rows[k].mask) != rows[k].pattern) return FragmentForm::None;
  }
  for (std::size_t k = ChangedFirst; k < ChangedEnd; ++k) {
    if (bytes[k] != rows[k].pattern && bytes[k] != rows[k].replacement) return FragmentForm::None;
  }
  return FragmentForm::Mixed;
#else
  return FragmentForm::None;
#endif
}

}  // namespace slowtick
