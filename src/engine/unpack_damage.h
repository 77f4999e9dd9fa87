// What can be wrong with a packed program that slowtick cannot unpack. The
// unpackers return it and the dialogue names it, so it is free of the
// platform like the rest of the engine.
#pragma once

namespace slowtick {

/// Why a packed program could not be unpacked; None when it was.
enum class UnpackDamage {
  None,
  NoPackerHeader,     // the packer's own header or stub is missing or cut off
  EndsEarly,          // the packed data or its relocation table ends early
  BeforeStart,        // a back-reference points before the start of the program
  TooLarge,           // the unpacked image is larger than the packer's header allows
  RelocationOutside,  // a relocation lies outside the unpacked image
  OverLimit,          // the unpacked image is larger than MaxUnpackedImage
  UnknownCommand,     // the packed data holds a command that the format lacks
};

/// The largest load image an unpacker makes: all that real-mode DOS can load.
inline constexpr unsigned long MaxUnpackedImage = 1UL << 20;

}  // namespace slowtick
