// Comparison of whole files in tests, with a message that a person can use.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace slowtick::testing {

/// Success when `actual` equals `expected`; otherwise names the first offset
/// that differs, or the lengths.
inline ::testing::AssertionResult SameBytes(const std::vector<std::uint8_t>& actual,
                                            const std::vector<std::uint8_t>& expected) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure()
           << "length " << actual.size() << ", expected " << expected.size();
  }
  const auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin());
  if (diff.first == actual.end()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "first difference at offset " << (diff.first - actual.begin()) << ": "
         << int{*diff.first} << ", expected " << int{*diff.second};
}

}  // namespace slowtick::testing
