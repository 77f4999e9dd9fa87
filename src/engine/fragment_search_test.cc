#include "engine/fragment_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "engine/fragment_signature.h"
#include "testing/test_files.h"

namespace slowtick {

// Names the path in GoogleTest's messages.
void PrintTo(FilterPath path, std::ostream* out);

namespace {

using testing::Bytes;
using testing::Filler;
using testing::Fragment;
using testing::Put;
using testing::RepairedFragment;

std::string PathName(FilterPath path) {
  switch (path) {
    case FilterPath::Scalar:
      return "Scalar";
    case FilterPath::Sse2:
      return "Sse2";
    case FilterPath::Avx2:
      return "Avx2";
  }
  return "Unknown";
}

// The bytes that all three forms share: the mended one rewrites 14..29.
bool IsSharedFixedByte(std::size_t k) {
  return (k < MendFirst || k >= MendEnd) && FragmentMask(k) == 0xFF;
}

// The contract in its plainest form, byte by byte from the tables.
std::size_t Reference(const Bytes& data, std::size_t from) {
  for (std::size_t pos = from; pos + FragmentLen <= data.size(); ++pos) {
    bool match = true;
    for (std::size_t k = 0; k < FragmentLen && match; ++k) {
      match = !IsSharedFixedByte(k) || data[pos + k] == FragmentPattern(k);
    }
    if (match) return pos;
  }
  return NoCandidate;
}

// Every candidate in `data` as `find` reports them, each search going on one
// byte after the last candidate.
template <typename Find>
std::vector<std::size_t> AllCandidates(const Bytes& data, std::size_t from, Find find) {
  std::vector<std::size_t> found;
  for (std::size_t pos = from; (pos = find(data, pos)) != NoCandidate; ++pos) found.push_back(pos);
  return found;
}

Bytes Prefix(const Bytes& bytes, std::size_t length) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

Bytes With(Bytes bytes, std::size_t index, std::uint8_t value) {
  bytes[index] = value;
  return bytes;
}

struct Case {
  std::string name;
  Bytes data;
  std::size_t from;
  std::size_t expected;
};

Bytes Planted(std::size_t size, const std::vector<std::pair<std::size_t, Bytes>>& parts) {
  Bytes bytes = Filler(size);
  for (const auto& [offset, part] : parts) Put(bytes, offset, part);
  return bytes;
}

std::vector<Case> Cases() {
  const Bytes fragment = Fragment();
  Bytes changed_span_zeroed = fragment;
  Put(changed_span_zeroed, ChangedFirst, Bytes(ChangedEnd - ChangedFirst, 0));
  // Both probe-like bytes (8Ah, A3h) and the leading BFh stay in place; the
  // fixed byte 10 is wrong, so only the full check can reject it.
  const Bytes near_miss = With(fragment, 10, 0x00);
  return {
      {"Empty", {}, 0, NoCandidate},
      {"OneByteShort", Prefix(fragment, FragmentLen - 1), 0, NoCandidate},
      {"FragmentAlone", fragment, 0, 0},
      {"RepairedFragment", RepairedFragment(), 0, 0},
      {"ChangedSpanIsNotTested", changed_span_zeroed, 0, 0},
      {"WildcardsHoldFixedBytes", Fragment(0xA38A, 0xBFA3), 0, 0},
      {"FragmentEndsTheData", Planted(100, {{67, fragment}}), 0, 67},
      {"FragmentCutOffByTheEnd", Planted(100, {{68, Prefix(fragment, 32)}}), 0, NoCandidate},
      {"FromAtTheFragment", Planted(100, {{40, fragment}}), 40, 40},
      {"FromOnePastTheFragment", Planted(100, {{40, fragment}}), 41, NoCandidate},
      {"FromPastTheEnd", Planted(100, {{40, fragment}}), 1000, NoCandidate},
      {"LeftmostOfTwo", Planted(200, {{70, fragment}, {10, fragment}}), 0, 10},
      {"SecondOfTwo", Planted(200, {{70, fragment}, {10, fragment}}), 11, 70},
      {"BFhBefore", Planted(100, {{9, {0xBF}}, {10, fragment}}), 0, 10},
      {"PartialCopyBefore", Planted(100, {{0, Prefix(fragment, 30)}, {30, fragment}}), 0, 30},
      {"OverlappingCopies", Planted(100, {{20, fragment}, {21, fragment}}), 0, 21},
      {"NearMissInTheSameStep", Planted(100, {{3, near_miss}, {7, fragment}}), 0, 7},
      {"NearMissInAnEarlierStep", Planted(200, {{3, near_miss}, {150, fragment}}), 0, 150},
  };
}

class FragmentSearch : public ::testing::TestWithParam<FilterPath> {
 protected:
  std::size_t Find(const Bytes& data, std::size_t from) const {
    return FindCandidateWith(GetParam(), data, from);
  }
};

TEST_P(FragmentSearch, CaseTable) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Find(c.data, c.from), c.expected);
    EXPECT_EQ(Reference(c.data, c.from), c.expected);
  }
}

TEST_P(FragmentSearch, EachSharedFixedByteIsTestedAndNoOtherByte) {
  for (std::size_t k = 0; k < FragmentLen; ++k) {
    SCOPED_TRACE(k);
    Bytes data = Planted(80, {{24, Fragment()}});
    data[24 + k] ^= 0x01;
    EXPECT_EQ(Find(data, 0), IsSharedFixedByte(k) ? NoCandidate : 24);
  }
}

TEST_P(FragmentSearch, FindsAFragmentAtEveryPositionAndAlignment) {
  // The data is a slice of a larger buffer, so that its start takes every
  // alignment; each slice is a copy of its own size, so that a read past its
  // end is caught by a memory checker.
  const Bytes buffer = Planted(200, {});
  for (std::size_t shift = 0; shift < 32; ++shift) {
    for (std::size_t size = FragmentLen; size <= 2 * 64 + FragmentLen + 8; ++size) {
      for (std::size_t pos = 0; pos + FragmentLen <= size; ++pos) {
        Bytes data(buffer.begin() + static_cast<std::ptrdiff_t>(shift),
                   buffer.begin() + static_cast<std::ptrdiff_t>(shift + size));
        Put(data, pos, Fragment());
        ASSERT_EQ(Find(data, 0), pos) << "shift " << shift << " size " << size;
        ASSERT_EQ(Find(data, pos), pos) << "shift " << shift << " size " << size;
      }
    }
  }
}

TEST_P(FragmentSearch, AgreesWithTheReferenceOnRandomData) {
  std::mt19937 rng(20261222);
  const Bytes fragment = Fragment();
  for (int round = 0; round < 3000; ++round) {
    // Mostly bytes of the fragment itself, so that probes match often, and
    // copies that are whole, repaired or off by a byte or two.
    Bytes data(rng() % 600);
    for (auto& b : data) {
      b = rng() % 2 ? fragment[rng() % FragmentLen] : static_cast<std::uint8_t>(rng());
    }
    for (auto copies = rng() % 6; copies > 0 && data.size() >= FragmentLen; --copies) {
      Bytes copy = rng() % 2 ? fragment : RepairedFragment();
      for (auto faults = rng() % 3; faults > 0; --faults) {
        copy[rng() % FragmentLen] = static_cast<std::uint8_t>(rng());
      }
      Put(data, rng() % (data.size() - FragmentLen + 1), copy);
    }
    const std::size_t from = rng() % 4 == 0 ? rng() % (data.size() + 1) : 0;
    SCOPED_TRACE(::testing::Message() << "round " << round);
    EXPECT_EQ(
        AllCandidates(data, from, [this](const Bytes& d, std::size_t p) { return Find(d, p); }),
        AllCandidates(data, from, Reference));
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, FragmentSearch, ::testing::ValuesIn(AvailableFilterPaths()),
                         [](const auto& param_info) { return PathName(param_info.param); });

TEST(FragmentSearch, EveryX86_64BuildHasTheSse2Path) {
  // Otherwise a wrong guard would leave the vector code silently untested.
#if defined(__x86_64__) || defined(_M_X64)
  const auto paths = AvailableFilterPaths();
  EXPECT_NE(std::find(paths.begin(), paths.end(), FilterPath::Sse2), paths.end());
#else
  GTEST_SKIP() << "not an x86-64 build";
#endif
}

}  // namespace

void PrintTo(FilterPath path, std::ostream* out) { *out << PathName(path); }

}  // namespace slowtick
