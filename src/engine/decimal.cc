#include "engine/decimal.h"

#include <cstddef>

namespace slowtick {
namespace {

// Each digit is counted by subtracting its power of ten, so that only
// compares and subtractions are needed, which every target does inline.
constexpr auto Powers = [] {
  std::array<FileOffset, DecimalBuffer{}.size()> powers{};
  FileOffset power = 1;
  for (std::size_t i = powers.size(); i-- > 0; power *= 10) powers[i] = power;
  return powers;
}();

}  // namespace

std::string_view FormatDecimal(FileOffset value, DecimalBuffer& buffer) {
  std::size_t size = 0;
  for (std::size_t i = 0; i < Powers.size(); ++i) {
    char digit = '0';
    while (value >= Powers[i]) {
      value -= Powers[i];
      ++digit;
    }
    if (digit != '0' || size > 0 || i + 1 == Powers.size()) buffer[size++] = digit;
  }
  return {buffer.data(), size};
}

}  // namespace slowtick
