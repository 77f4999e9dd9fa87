/*
 * Checks FormatDecimal at zero, at inner and trailing zeros, and at the ends of the 64-bit range.
 */
#include "engine/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace slowtick {
namespace {

TEST(FormatDecimal, WritesEveryDigitWithoutPadding) {
  // The last two values have 20 digits and fill the buffer, which has no room for a terminator.
  const struct {
    std::uint64_t value;
    std::string text;
  } cases[] = {
      {0, "0"},
      {7, "7"},
      {10, "10"},
      {9000, "9000"},
      {2147483648u, "2147483648"},
      {4294967296u, "4294967296"},
      {10'000'000'000'000'000'000u, "10000000000000000000"},
      {UINT64_MAX, "18446744073709551615"},
  };
  for (const auto& c : cases) {
    DecimalBuffer buffer;
    EXPECT_EQ(FormatDecimal(c.value, buffer), c.text);
  }
}

}  // namespace
}  // namespace slowtick
