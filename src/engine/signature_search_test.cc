#include "engine/signature_search.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace slowtick {
namespace {

constexpr std::uint32_t EndSig = 0x06054B50;  // "PK\5\6"

std::size_t Naive(const std::vector<std::uint8_t>& bytes, std::size_t from) {
  for (std::size_t k = from; k + 4 <= bytes.size(); ++k) {
    if (bytes[k] == 'P' && bytes[k + 1] == 'K' && bytes[k + 2] == 5 && bytes[k + 3] == 6) return k;
  }
  return NoSignature;
}

void Put(std::vector<std::uint8_t>& bytes, std::size_t at, std::vector<std::uint8_t> what) {
  for (std::size_t k = 0; k < what.size() && at + k < bytes.size(); ++k) bytes[at + k] = what[k];
}

// Every place in buffers longer and shorter than a step of the vector path,
// with decoys that match the signature's first and last bytes, or all but
// one of its bytes, around the one copy; searched from every start.
TEST(SignatureSearch, FindsTheFirstCopyAtOrAfterTheStart) {
  const std::vector<std::vector<std::uint8_t>> decoys = {
      {'P', 'x', 'x', 6}, {'P', 'K', 5, 7}, {'Q', 'K', 5, 6}, {'P', 'K', 'P', 'K', 5}};
  for (const std::size_t size :
       {std::size_t{3}, std::size_t{4}, std::size_t{70}, std::size_t{200}, std::size_t{330}}) {
    for (std::size_t at = 0; at + 4 <= size + 4; ++at) {
      std::vector<std::uint8_t> bytes(size, 'P');
      for (std::size_t k = 1; k < size; k += 9) Put(bytes, k, decoys[k % decoys.size()]);
      if (at + 4 <= size) Put(bytes, at, {'P', 'K', 5, 6});
      for (std::size_t from = 0; from <= size + 1; from += (size > 70 ? 7 : 1)) {
        SCOPED_TRACE(testing::Message() << "size " << size << ", at " << at << ", from " << from);
        ASSERT_EQ(FindSignature(bytes, from, EndSig), Naive(bytes, from));
      }
    }
  }
}

TEST(SignatureSearch, FindsNothingWhereOnlyPartsAre) {
  std::vector<std::uint8_t> bytes(1000, 0);
  for (std::size_t k = 0; k + 4 <= bytes.size(); k += 5) Put(bytes, k, {'P', 0, 0, 6});
  Put(bytes, bytes.size() - 3, {'P', 'K', 5});  // the copy the end cuts off
  EXPECT_EQ(FindSignature(bytes, 0, EndSig), NoSignature);
}

}  // namespace
}  // namespace slowtick
