// The second repair, which keeps delays right: besides the fragment it
// mends the routine Delay and the loop routine that both call.
//
// The fragment stores passes per millisecond in a 16-bit word; the seed's
// repair keeps only the low 16 bits of the count, so delays come out up to
// a hundred times too long or too short. The mend stores W, about the square
// root of 16 passes per millisecond, instead: the fragment's count loop calls
// the loop routine with 110, 220, 330... until a tick has passed, which takes
// 55 W^2 / 16 passes once the loop routine counts down in steps of 16; Delay
// squares W and counts W^2 down in steps of 16 each millisecond. The word
// holds speeds up to about 1.5 x 10^10 passes a tick, and every instruction
// is an 8086's. Three places, 19 bytes, the file's size unchanged.
//
// The places are written one at a time, fragment first, then Delay, then the
// loop routine; the undo goes the other way. Between the writes the copy
// never faults: with the fragment mended alone delays are too short, with
// Delay mended too they are right, only coarser on slow machines. Every mix
// of the places' forms is recognised, so that a run killed between two writes
// is finished by the next one or undone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/file_error.h"
#include "engine/file_offset.h"
#include "engine/fragment_signature.h"
#include "engine/scan_file.h"

namespace slowtick {

/// The loop routine: `sub ax,1; sbb dx,0; jc done; cmp bl,es:[di]; je loop;
/// done: ret`. The mend makes its byte 1 `10h`: steps of 16.
inline constexpr std::size_t LoopLen = 14;
inline constexpr std::array<std::uint8_t, LoopLen> ShippedLoop = {
    0x2D, 0x01, 0x00, 0x83, 0xDA, 0x00, 0x72, 0x05, 0x26, 0x3A, 0x1D, 0x74, 0xF3, 0xC3};
inline constexpr std::size_t LoopMendAt = 1;
inline constexpr std::uint8_t LoopMended = 0x10;

/// Delay(ms): ES:DI = 0040:0000, a byte that never changes, then the loop
/// routine once per millisecond with DX:AX = 0:word. 00h where the mask is
/// 00h: the BIOS segment's word, the calibrated word and the call's low byte.
inline constexpr std::size_t DelayLen = 30;
inline constexpr std::array<std::uint8_t, DelayLen> DelayPattern = {
    0x8B, 0xDC, 0x36, 0x8B, 0x4F, 0x04, 0xE3, 0x13, 0x8E, 0x06, 0x00, 0x00, 0x33, 0xFF, 0x26,
    0x8A, 0x1D, 0xA1, 0x00, 0x00, 0x33, 0xD2, 0xE8, 0x00, 0x00, 0xE2, 0xF6, 0xCA, 0x02, 0x00};
inline constexpr std::array<std::uint8_t, DelayLen> DelayMask = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
/// Where Delay calls the loop routine, where it loads the word, and the
/// `xor dx,dx` that the mend makes `mul ax`.
inline constexpr std::size_t DelayCallAt = 22;
inline constexpr std::size_t DelayWordAt = 18;
inline constexpr std::size_t DelayMendAt = 20;
inline constexpr std::array<std::uint8_t, 2> DelayMended = {0xF7, 0xE0};

/// How far from the loop routine a call to it is looked for.
inline constexpr FileOffset CallReach = 4096;

/// The form of one of the three places.
enum class PlaceForm : std::uint8_t {
  Shipped,
  Repaired,  // the fragment alone: the seed's repair
  Mended,
};

/// Why a copy's delays cannot be mended; the copy is repaired the seed's way.
enum class DelaysLeft : std::uint8_t {
  None,         // the three places were found
  LoopRoutine,  // the fragment's call does not reach the loop routine
  NoDelay,      // nothing else calls the loop routine
  OtherCalls,   // more than one other call reaches it
  DelayBytes,   // the one other call is not Delay's
  OtherWord,    // Delay reads another word than the fragment stores
};

/// The three places of one copy and the form of each.
struct DelayPlaces {
  DelaysLeft left = DelaysLeft::None;
  FileOffset fragment = 0;
  FileOffset delay = 0;  // Delay's first byte
  FileOffset loop = 0;   // the loop routine's first byte
  PlaceForm fragment_form = PlaceForm::Shipped;
  PlaceForm delay_form = PlaceForm::Shipped;
  PlaceForm loop_form = PlaceForm::Shipped;
  /// The fragment is FragmentForm::Mixed, told as Shipped: a seed's repair
  /// that a stopped run wrote in part.
  bool fragment_mixed = false;
  /// The fragment is FragmentForm::MendMixed, told as Shipped: a mend or
  /// its undo that a stopped run wrote in part across two places.
  bool fragment_split = false;
  /// Delay's two bytes that the mend changes are one of each form, told as
  /// Shipped: a stopped write across two places left them.
  bool delay_split = false;
  /// Those two bytes as they stand in the file.
  std::array<std::uint8_t, DelayMended.size()> delay_bytes{};
  /// The fragment's bytes as they stand in the file.
  std::array<std::uint8_t, FragmentLen> bytes{};

  [[nodiscard]] bool Found() const { return left == DelaysLeft::None; }
  /// All three mended.
  [[nodiscard]] bool AllMended() const {
    return fragment_form == PlaceForm::Mended && delay_form == PlaceForm::Mended &&
           loop_form == PlaceForm::Mended;
  }
  /// Some place mended, and not all: what a run stopped between two
  /// writes leaves.
  [[nodiscard]] bool PartlyMended() const {
    const bool any = fragment_form == PlaceForm::Mended || fragment_split ||
                     delay_form == PlaceForm::Mended || delay_split ||
                     loop_form == PlaceForm::Mended;
    return Found() && any && !AllMended();
  }
};

/// Reads the copy of the fragment at file offset `offset` (in any form that
/// ClassifyFragment names) and looks for its loop routine, the fragment's
/// call target, and for Delay, the one other call to it within CallReach,
/// reading only around them. `places.left` says what was not found.
[[nodiscard]] FileError FindDelayPlaces(ScanFile& file, FileOffset offset, DelayPlaces& places);

/// Mends each of the found `places` that is not mended yet, one write each
/// of only the bytes that change, fragment, Delay, loop routine in this
/// order. Where the file splits a place's bytes (ScanFile::PlaceEnd), the
/// later part is written first, so that a stop between the writes leaves
/// shipped bytes before mended ones, FragmentForm::MendMixed, whose call
/// still reads whole. A write that fails puts its bytes back and ends it.
[[nodiscard]] FileError WriteMend(ScanFile& file, const DelayPlaces& places);

/// Puts the shipped bytes back into each of the found `places` that does not
/// hold them, loop routine, Delay, fragment in this order: the mend's writes
/// undone in reverse, a split place's earlier part first.
[[nodiscard]] FileError WriteUnmend(ScanFile& file, const DelayPlaces& places);

/// The fragment's FragmentLen bytes in `bytes` made mended, from any form.
void MendFragment(std::span<std::uint8_t, FragmentLen> bytes);

/// The fragment's FragmentLen bytes in `bytes` made unrepaired, from any form.
void UnmendFragment(std::span<std::uint8_t, FragmentLen> bytes);

}  // namespace slowtick
