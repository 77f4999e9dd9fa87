// Comparing texts in the engine.
#pragma once

#include <cstddef>
#include <string_view>

namespace slowtick {

/// Whether `a` and `b` hold the same characters. A plain loop, since
/// comparing string_views calls memcmp, which a build without a C library
/// lacks.
[[nodiscard]] constexpr bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace slowtick
