// Numbers for the report, without the 64-bit division that a 16-bit build
// would have to call a helper for.
#pragma once

#include <array>
#include <limits>
#include <string_view>

#include "engine/file_offset.h"

namespace slowtick {

/// Room for any FileOffset in decimal.
using DecimalBuffer = std::array<char, std::numeric_limits<FileOffset>::digits10 + 1>;

/// `value` in decimal, with no padding and no sign, written into `buffer`.
std::string_view FormatDecimal(FileOffset value, DecimalBuffer& buffer);

}  // namespace slowtick
