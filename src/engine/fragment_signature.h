// The machine-code fragment that slowtick repairs, and its repaired form.
//
// The fragment is the calibration step of a delay routine: it waits for the
// BIOS timer tick to change, runs a delay loop for one tick, and divides the
// 32-bit pass count by 55 ms with an unsigned DIV. From 3,604,480 passes per
// tick on, the quotient no longer fits into 16 bits and the DIV faults
// (run-time error 200). The repair makes the dividend the sign extension of
// the count's low word and divides signed, so the quotient stays in -595..595.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace slowtick {

inline constexpr std::size_t FragmentLen = 33;

/// One byte of the fragment in both forms.
struct FragmentByte {
  std::uint8_t pattern;      // in the unrepaired form
  std::uint8_t mask;         // FFh where fixed, 00h at a wildcard
  std::uint8_t replacement;  // in the repaired form
};

namespace fragment_table {

/// A fixed byte that the repair keeps.
constexpr FragmentByte Same(std::uint8_t b) { return {b, 0xFF, b}; }
/// A fixed byte that the repair changes from `from` to `to`.
constexpr FragmentByte Changed(std::uint8_t from, std::uint8_t to) { return {from, 0xFF, to}; }
/// An address that differs from file to file; never written.
inline constexpr FragmentByte Any = {0x00, 0x00, 0x00};

// A line per instruction, bytes in file order; "to" names what the repair
// makes of it. Both forms side by side: the program that holds this table
// never holds either form in a row, so it never finds one in a copy of
// itself.
// clang-format off
inline constexpr std::array<FragmentByte, FragmentLen> Rows = {
    Same(0xBF), Same(0x6C), Same(0x00),        //  0 MOV  DI,006Ch     offset of the BIOS tick count
    Same(0x26), Same(0x8A), Same(0x1D),        //  3 MOV  BL,ES:[DI]
    Same(0x26), Same(0x3A), Same(0x1D),        //  6 CMP  BL,ES:[DI]   wait for the tick to change
    Same(0x74), Same(0xFB),                    //  9 JE   6
    Same(0x26), Same(0x8A), Same(0x1D),        // 11 MOV  BL,ES:[DI]
    Same(0xB8), Same(0xE4), Same(0xFF),        // 14 MOV  AX,0FFE4h    DX:AX = -28
    Same(0x99),                                // 17 CWD
    Same(0xE8), Any, Any,                      // 18 CALL delay loop   (displacement)
    Same(0xF7), Same(0xD0),                    // 21 NOT  AX
    Changed(0xF7, 0x90), Changed(0xD2, 0x99),  // 23 NOT  DX          to NOP, CWD: AX sign-extended
    Same(0xB9), Same(0x37), Same(0x00),        // 25 MOV  CX,0037h     55 ms per tick
    Same(0xF7), Changed(0xF1, 0xF9),           // 28 DIV  CX          to IDIV CX: no overflow now
    Same(0xA3), Any, Any,                      // 30 MOV  [variable],AX  (address)
};
// clang-format on

}  // namespace fragment_table

/// The table as running code reads it: through a pointer whose value the
/// compiler cannot know, so that it never folds the bytes into constants of
/// its own (a vector of sixteen pattern bytes, say) that would put a form of
/// the fragment in a row into the program.
[[nodiscard]] const FragmentByte* RunTimeFragmentRows();

/// Row `k` of the table: the table itself where the compiler evaluates a
/// constant, RunTimeFragmentRows() in code that runs.
[[nodiscard]] constexpr const FragmentByte& FragmentRow(std::size_t k) {
  if (std::is_constant_evaluated()) return fragment_table::Rows[k];
  return RunTimeFragmentRows()[k];
}

/// Byte `k` of the unrepaired form; 00h at a wildcard.
[[nodiscard]] constexpr std::uint8_t FragmentPattern(std::size_t k) {
  return FragmentRow(k).pattern;
}

/// FFh where byte `k` is fixed, 00h at a wildcard.
[[nodiscard]] constexpr std::uint8_t FragmentMask(std::size_t k) { return FragmentRow(k).mask; }

/// Byte `k` of the repaired form; 00h at a wildcard.
[[nodiscard]] constexpr std::uint8_t FragmentReplacement(std::size_t k) {
  return FragmentRow(k).replacement;
}

/// The span of fragment bytes that the repair changes: 23 up to, not
/// including, 30. Only these bytes are ever written back into a file.
inline constexpr std::size_t ChangedFirst = 23;
inline constexpr std::size_t ChangedEnd = 30;

/// The span that the delay mend (delay_mend.h) rewrites: bytes 14 up to, not
/// including, 30, from the count's start to the division.
inline constexpr std::size_t MendFirst = 14;
inline constexpr std::size_t MendEnd = 30;

/// The mended form of bytes MendFirst..MendEnd-1, under its own mask: the
/// count loop that stores the square root of 16 passes per millisecond.
/// Only the hosted builds know it.
// clang-format off
inline constexpr std::array<FragmentByte, MendEnd - MendFirst> MendedRows = {{
    {0x33, 0xFF, 0}, {0xC9, 0xFF, 0},                  // 14 XOR  CX,CX
    {0x41, 0xFF, 0},                                   // 16 INC  CX          next root
    {0xB8, 0xFF, 0}, {0x6E, 0xFF, 0}, {0x00, 0xFF, 0}, // 17 MOV  AX,110      2 x 55 ms
    {0xF7, 0xFF, 0}, {0xE1, 0xFF, 0},                  // 20 MUL  CX
    {0xE8, 0xFF, 0}, {0x00, 0x00, 0}, {0x00, 0x00, 0}, // 22 CALL delay loop   (displacement)
    {0x42, 0xFF, 0},                                   // 25 INC  DX          FFFFh: counted out
    {0x74, 0xFF, 0}, {0xF4, 0xFF, 0},                  // 26 JZ   16
    {0x90, 0xFF, 0},                                   // 28 NOP
    {0x91, 0xFF, 0},                                   // 29 XCHG AX,CX       the root, stored
}};
// clang-format on

/// True when the FragmentLen bytes at `bytes` match every fixed byte that
/// every form shares: outside the changed span, and in the hosted builds,
/// which know the mended form, outside the mended span too.
bool MatchesSharedBytes(const std::uint8_t* bytes);

/// What a position in a file holds.
enum class FragmentForm {
  None,
  Unrepaired,  // FragmentPattern under the mask: to be repaired
  Repaired,    // FragmentReplacement under the mask: left as it is
  Mended,      // MendedRows in the mended span: repaired, delays mended too
  /// Each changed byte in one form or the other, but not all in one: a copy
  /// whose repair was written in two places, as a file system splits it,
  /// by a run that stopped between them. Hosted builds only.
  Mixed,
  /// The mended span's bytes up to some place in the shipped or repaired
  /// form, those from it on mended: a copy split across two places whose
  /// mend or undo a run stopped between the places' writes. Hosted builds
  /// but DOS's only.
  MendMixed,
};

/// Tells which form the FragmentLen bytes at `bytes` hold.
FragmentForm ClassifyFragment(const std::uint8_t* bytes);

}  // namespace slowtick
