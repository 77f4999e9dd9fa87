// Numbers for the report, without the 64-bit division that a 16-bit build
// would have to call a helper for.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace slowtick {

/// Room for any 64-bit number in decimal.
using DecimalBuffer = std::array<char, 20>;

/// `value` in decimal, with no padding and no sign, written into `buffer`.
std::string_view FormatDecimal(std::uint64_t value, DecimalBuffer& buffer);

}  // namespace slowtick
