#include "engine/fragment_signature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "testing/test_files.h"

namespace slowtick {
namespace {

using testing::Bytes;
using testing::Fragment;
using testing::RepairedFragment;

TEST(FragmentSignature, PatternAndReplacementDifferExactlyAtTheThreeRepairedBytes) {
  std::vector<std::size_t> differing;
  for (std::size_t k = 0; k < FragmentLen; ++k) {
    if (FragmentPattern(k) != FragmentReplacement(k)) differing.push_back(k);
  }
  EXPECT_EQ(differing, (std::vector<std::size_t>{23, 24, 29}));
  EXPECT_EQ(FragmentReplacement(23), 0x90);  // NOP
  EXPECT_EQ(FragmentReplacement(24), 0x99);  // CWD
  EXPECT_EQ(FragmentReplacement(29), 0xF9);  // IDIV CX
}

TEST(FragmentSignature, WildcardsAreExactlyTheCallDisplacementAndTheVariableAddress) {
  for (std::size_t k = 0; k < FragmentLen; ++k) {
    const bool wildcard = k == 19 || k == 20 || k == 31 || k == 32;
    SCOPED_TRACE(k);
    EXPECT_EQ(FragmentMask(k), wildcard ? 0x00 : 0xFF);
    if (wildcard) {
      EXPECT_EQ(FragmentPattern(k), 0x00);
      EXPECT_EQ(FragmentReplacement(k), 0x00);
    }
  }
}

// The end is exclusive: the last differing byte, 29, must stay below 30. Bytes 25 to 28 lie in the
// span although both forms share them.
TEST(FragmentSignature, TheChangedSpanCoversEveryRepairedByte) {
  for (std::size_t k = 0; k < FragmentLen; ++k) {
    if (FragmentPattern(k) != FragmentReplacement(k)) {
      EXPECT_GE(k, ChangedFirst);
      EXPECT_LT(k, ChangedEnd);
    }
  }
}

// Wildcards read as 00h here, so this says nothing about a BFh that a file holds in one.
TEST(FragmentSignature, BFhStandsOnlyAtTheFirstFixedByte) {
  for (std::size_t k = 1; k < FragmentLen; ++k) EXPECT_NE(FragmentPattern(k), 0xBF) << k;
}

TEST(FragmentSignature, MatchesAnyWildcardValues) {
  // 0xBF6C puts the fragment's own first two byte values into the wildcards.
  for (const std::uint16_t w : std::vector<std::uint16_t>{0x0000, 0xFFFF, 0xBF6C, 0x1234}) {
    EXPECT_EQ(ClassifyFragment(Fragment(w, w).data()), FragmentForm::Unrepaired) << w;
    EXPECT_EQ(ClassifyFragment(RepairedFragment(w, w).data()), FragmentForm::Repaired) << w;
  }
}

TEST(FragmentSignature, RepairedFormSharesTheFixedBytes) {
  EXPECT_TRUE(MatchesSharedBytes(RepairedFragment().data()));
}

TEST(FragmentSignature, EachFixedByteChangedBreaksTheMatch) {
  for (std::size_t k = 0; k < FragmentLen; ++k) {
    if (FragmentMask(k) == 0x00) continue;
    auto bytes = Fragment();
    // Flipping the low bit never yields the other form: F7h becomes F6h, not 90h.
    bytes[k] ^= 0x01;
    // Inside the changed span only the exact bytes of one form count.
    EXPECT_EQ(ClassifyFragment(bytes.data()), FragmentForm::None) << k;
  }
}

TEST(FragmentSignature, ClassifiesBothFormsAndNothingElse) {
  EXPECT_EQ(ClassifyFragment(Fragment().data()), FragmentForm::Unrepaired);
  EXPECT_EQ(ClassifyFragment(RepairedFragment(0xFFFF, 0xBFBF).data()), FragmentForm::Repaired);
  // Half repaired, as a run stopped between the two writes of a copy split
  // in two places leaves it: each changed byte of one form or the other.
  for (const std::size_t split : {24, 25, 29, 30}) {
    Bytes mixed = Fragment();
    for (std::size_t k = ChangedFirst; k < split; ++k) mixed[k] = FragmentReplacement(k);
    const FragmentForm form =
        split == ChangedFirst || split == ChangedEnd ? FragmentForm::Repaired : FragmentForm::Mixed;
    EXPECT_EQ(ClassifyFragment(mixed.data()), form) << split;
  }
  // A changed byte of neither form makes no copy.
  Bytes neither = Fragment();
  neither[24] = FragmentReplacement(24);
  neither[29] = 0x00;
  EXPECT_EQ(ClassifyFragment(neither.data()), FragmentForm::None);
  for (std::size_t k = 0; k < FragmentLen; ++k) {
    if (FragmentMask(k) == 0x00) continue;
    Bytes bytes = RepairedFragment();
    bytes[k] ^= 0x01;
    EXPECT_EQ(ClassifyFragment(bytes.data()), FragmentForm::None) << k;
  }
}

// The mended form is a form of its own, and no mix: each of its fixed bytes
// changed, or the seed's repair over its first bytes, makes no copy.
TEST(FragmentSignature, TellsTheMendedFormApartFromMixes) {
  const Bytes shipped = testing::DelayRoutines(testing::DelayLayout::A);
  const Bytes mended = testing::Mended(shipped, 0, testing::DelayLayout::A);
  EXPECT_EQ(ClassifyFragment(mended.data()), FragmentForm::Mended);
  for (std::size_t k = MendFirst; k < MendEnd; ++k) {
    if (MendedRows[k - MendFirst].mask == 0x00) continue;
    Bytes bytes = mended;
    bytes[k] ^= 0x01;
    EXPECT_EQ(ClassifyFragment(bytes.data()), FragmentForm::None) << k;
  }
  Bytes halves = testing::Repaired(shipped, {0});
  std::copy_n(mended.begin() + MendFirst, ChangedFirst - MendFirst, halves.begin() + MendFirst);
  EXPECT_EQ(ClassifyFragment(halves.data()), FragmentForm::None);
  // Shipped bytes before some place and mended ones from it on are what a
  // split copy's stopped mend leaves, in the order it writes; the other
  // order, whose call may be read in neither place, is no copy.
  for (std::size_t split = MendFirst + 1; split < MendEnd; ++split) {
    Bytes split_copy = shipped;
    std::copy_n(mended.begin() + static_cast<std::ptrdiff_t>(split), MendEnd - split,
                split_copy.begin() + static_cast<std::ptrdiff_t>(split));
    EXPECT_EQ(ClassifyFragment(split_copy.data()), FragmentForm::MendMixed) << split;
    Bytes other_order = shipped;
    std::copy_n(mended.begin() + MendFirst, split - MendFirst, other_order.begin() + MendFirst);
    EXPECT_EQ(ClassifyFragment(other_order.data()), FragmentForm::None) << split;
  }
}

}  // namespace
}  // namespace slowtick
