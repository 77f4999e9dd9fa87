// In-memory search for an archive's four-byte record signature, such as a
// ZIP end record's, which the looks for archives make through every file's
// last 64 KiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace slowtick {

/// Returned by FindSignature where the signature is not there.
inline constexpr std::size_t NoSignature = static_cast<std::size_t>(-1);

/// Index of the first place at or after `from` where the four bytes of
/// `bytes` are `signature` in little-endian order, or NoSignature.
[[nodiscard]] std::size_t FindSignature(std::span<const std::uint8_t> bytes, std::size_t from,
                                        std::uint32_t signature);

}  // namespace slowtick
