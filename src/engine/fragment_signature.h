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

namespace slowtick {

inline constexpr std::size_t FragmentLen = 33;

using FragmentBytes = std::array<std::uint8_t, FragmentLen>;

// The three tables below share one layout: a line per instruction, bytes in
// file order. Wildcard bytes (mask 00h) hold addresses that differ from file
// to file; they are 00h in pattern and replacement and are never written.

inline constexpr FragmentBytes FragmentPattern = {
    0xBF, 0x6C, 0x00,  //  0 MOV  DI,006Ch       offset of the BIOS tick count
    0x26, 0x8A, 0x1D,  //  3 MOV  BL,ES:[DI]
    0x26, 0x3A, 0x1D,  //  6 CMP  BL,ES:[DI]     wait for the tick to change
    0x74, 0xFB,        //  9 JE   6
    0x26, 0x8A, 0x1D,  // 11 MOV  BL,ES:[DI]
    0xB8, 0xE4, 0xFF,  // 14 MOV  AX,0FFE4h      DX:AX = -28
    0x99,              // 17 CWD
    0xE8, 0x00, 0x00,  // 18 CALL delay loop     (displacement: wildcard)
    0xF7, 0xD0,        // 21 NOT  AX
    0xF7, 0xD2,        // 23 NOT  DX
    0xB9, 0x37, 0x00,  // 25 MOV  CX,0037h       55 ms per tick
    0xF7, 0xF1,        // 28 DIV  CX             faults once DX >= 55
    0xA3, 0x00, 0x00,  // 30 MOV  [variable],AX  (address: wildcard)
};

inline constexpr FragmentBytes FragmentMask = {
    0xFF, 0xFF, 0xFF,  //  0 MOV  DI,006Ch
    0xFF, 0xFF, 0xFF,  //  3 MOV  BL,ES:[DI]
    0xFF, 0xFF, 0xFF,  //  6 CMP  BL,ES:[DI]
    0xFF, 0xFF,        //  9 JE   6
    0xFF, 0xFF, 0xFF,  // 11 MOV  BL,ES:[DI]
    0xFF, 0xFF, 0xFF,  // 14 MOV  AX,0FFE4h
    0xFF,              // 17 CWD
    0xFF, 0x00, 0x00,  // 18 CALL delay loop     wildcard displacement
    0xFF, 0xFF,        // 21 NOT  AX
    0xFF, 0xFF,        // 23 NOT  DX
    0xFF, 0xFF, 0xFF,  // 25 MOV  CX,0037h
    0xFF, 0xFF,        // 28 DIV  CX
    0xFF, 0x00, 0x00,  // 30 MOV  [variable],AX  wildcard address
};

inline constexpr FragmentBytes FragmentReplacement = {
    0xBF, 0x6C, 0x00,  //  0 MOV  DI,006Ch
    0x26, 0x8A, 0x1D,  //  3 MOV  BL,ES:[DI]
    0x26, 0x3A, 0x1D,  //  6 CMP  BL,ES:[DI]
    0x74, 0xFB,        //  9 JE   6
    0x26, 0x8A, 0x1D,  // 11 MOV  BL,ES:[DI]
    0xB8, 0xE4, 0xFF,  // 14 MOV  AX,0FFE4h
    0x99,              // 17 CWD
    0xE8, 0x00, 0x00,  // 18 CALL delay loop
    0xF7, 0xD0,        // 21 NOT  AX
    0x90,              // 23 NOP                 replaces NOT DX ...
    0x99,              // 24 CWD                 ... DX:AX = sign extension of AX
    0xB9, 0x37, 0x00,  // 25 MOV  CX,0037h
    0xF7, 0xF9,        // 28 IDIV CX             was DIV CX; cannot overflow now
    0xA3, 0x00, 0x00,  // 30 MOV  [variable],AX
};

/// The span of fragment bytes that the repair changes: 23 up to, not
/// including, 30. Only these bytes are ever written back into a file.
inline constexpr std::size_t ChangedFirst = 23;
inline constexpr std::size_t ChangedEnd = 30;

/// True when the FragmentLen bytes at `bytes` match every fixed byte outside
/// the changed span, which the unrepaired and the repaired form share.
bool MatchesSharedBytes(const std::uint8_t* bytes);

/// What a position in a file holds.
enum class FragmentForm {
  None,
  Unrepaired,  // FragmentPattern under the mask: to be repaired
  Repaired,    // FragmentReplacement under the mask: left as it is
};

/// Tells which form the FragmentLen bytes at `bytes` hold.
FragmentForm ClassifyFragment(const std::uint8_t* bytes);

}  // namespace slowtick
