// The DOS services that SLOWTICK.EXE uses, called through INT 21h. The
// program is a .COM image: one 64 KiB segment that holds the program
// segment prefix, the code, the data and the stack, so every pointer is an
// offset into that segment and fits into 16 bits.
#pragma once

#include <cstdint>

/// Set by the start-up's Ctrl-C handler (INT 23h), which lets DOS go on
/// instead of ending the program.
extern "C" volatile std::uint8_t DosBreakPressed;

/// Set by the start-up's critical-error handler (INT 24h) to the DOS error
/// code of the latest critical error; the failed call itself returns only
/// "fail on INT 24h".
extern "C" volatile std::uint16_t DosCriticalError;

namespace slowtick::dos {

/// Registers for one INT 21h call; DOS's answer comes back in them.
struct Registers {
  std::uint16_t ax = 0;
  std::uint16_t bx = 0;
  std::uint16_t cx = 0;
  std::uint16_t dx = 0;
  std::uint16_t si = 0;
};

/// DOS error codes that slowtick tells apart.
inline constexpr int InvalidFunction = 0x01;
inline constexpr int FileNotFound = 0x02;
inline constexpr int AccessDenied = 0x05;
inline constexpr int InvalidAccessMode = 0x0C;
inline constexpr int NoMoreFiles = 0x12;
inline constexpr int DiskFull = 0x27;
inline constexpr int FailOnCriticalError = 0x53;

#ifdef SLOWTICK_DOS
/// INT 21h with `r`; true when DOS set the carry flag, which says that AX
/// holds an error code.
inline bool Interrupt21(Registers& r) {
  bool carry = false;
  asm volatile("int $0x21"
               : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "=@ccc"(carry)
               :
               : "memory");
  return carry;
}

/// The offset of `p` in the program's segment, as DOS takes addresses.
inline std::uint16_t Offset(const void* p) {
  return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(p));
}
#else
// Elsewhere the tests of the DOS file layer answer its calls with a DOS of
// their own, which also maps offsets back to their buffers.
bool Interrupt21(Registers& r);
std::uint16_t Offset(const void* p);
#endif

/// Calls DOS with `r`. Returns 0, or the DOS error code when DOS reports
/// one; a critical error answered with "fail" becomes the code of that
/// critical error.
inline int Call(Registers& r) {
  if (!Interrupt21(r)) return 0;
  // The critical errors 0 to 0Ch are the DOS errors 13h to 1Fh.
  if (r.ax == FailOnCriticalError) return 0x13 + (DosCriticalError & 0xFF);
  return r.ax;
}

}  // namespace slowtick::dos
