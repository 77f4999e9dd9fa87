// The unpacked program over its two parts: reads across them, repairs in
// the tail kept as patches, and the packed file left as it is.
#include "unpack/unpacked_program.h"

#include <gtest/gtest.h>

#include "testing/test_files.h"
#include "unpack/memory_file.h"

namespace slowtick {
namespace {

using testing::Bytes;

// A head of 100 bytes, then the original's bytes from 40 on: 260 in all.
struct Parts {
  Parts()
      : original(testing::Filler(200, 7)), program(testing::Filler(100, 8), original, 40, 260) {}

  /// The whole program as it should read.
  Bytes Expected() const {
    Bytes bytes = testing::Filler(100, 8);
    bytes.insert(bytes.end(), original.bytes().begin() + 40, original.bytes().end());
    return bytes;
  }

  Bytes ReadAt(std::uint64_t offset, std::size_t size) {
    Bytes bytes(size);
    std::size_t count = 0;
    EXPECT_FALSE(program.ReadAt(offset, bytes, count));
    bytes.resize(count);
    return bytes;
  }

  MemoryFile original;
  UnpackedProgram program;
};

TEST(UnpackedProgram, ReadsTheHeadThenTheOriginalsTail) {
  Parts parts;
  const Bytes expected = parts.Expected();
  const struct {
    std::uint64_t offset;
    std::size_t size;
    std::size_t count;
  } cases[] = {{0, 100, 100}, {90, 20, 20}, {100, 160, 160},
               {250, 50, 10}, {260, 5, 0},  {0, 300, 260}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(parts.ReadAt(c.offset, c.size),
              Bytes(expected.begin() +
                        static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(c.offset, 260)),
                    expected.begin() + static_cast<std::ptrdiff_t>(c.offset + c.count)));
  }
  // Read goes on where it ended.
  Bytes all;
  Bytes block(70);
  for (std::size_t count = 1; count > 0;) {
    ASSERT_FALSE(parts.program.Read(block, count));
    all.insert(all.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(count));
  }
  EXPECT_EQ(all, expected);
}

TEST(UnpackedProgram, KeepsRepairsInTheTailAsPatches) {
  Parts parts;
  const Bytes original = parts.original.bytes();
  Bytes expected = parts.Expected();
  // One across the parts, two that touch, one apart.
  const struct {
    std::uint64_t offset;
    Bytes bytes;
  } writes[] = {{98, {1, 2, 3, 4}}, {150, {5, 6}}, {152, {7}}, {200, {8, 9, 10}}};
  for (const auto& w : writes) {
    ASSERT_FALSE(parts.program.WriteAt(w.offset, w.bytes));
    testing::Put(expected, w.offset, w.bytes);
  }
  EXPECT_EQ(parts.ReadAt(0, 260), expected);
  EXPECT_EQ(parts.ReadAt(151, 3), Bytes(expected.begin() + 151, expected.begin() + 154));
  EXPECT_EQ(Bytes(parts.program.head().begin(), parts.program.head().end()),
            Bytes(expected.begin(), expected.begin() + 100));
  ASSERT_EQ(parts.program.patches().size(), 3U);
  EXPECT_EQ(parts.program.patches()[0].offset, 100U);
  EXPECT_EQ(parts.program.patches()[0].bytes, (Bytes{3, 4}));
  EXPECT_EQ(parts.program.patches()[1].offset, 150U);
  EXPECT_EQ(parts.program.patches()[1].bytes, (Bytes{5, 6, 7}));
  EXPECT_EQ(parts.original.bytes(), original);
}

TEST(UnpackedProgram, RefusesWritesOutOfOrderOrPastTheEnd) {
  Parts parts;
  ASSERT_FALSE(parts.program.WriteAt(150, Bytes{1, 2, 3}));
  EXPECT_EQ(parts.program.WriteAt(151, Bytes{4}), UnpackedProgram::OutOfRange);
  EXPECT_EQ(parts.program.WriteAt(258, Bytes{4, 5, 6}), UnpackedProgram::OutOfRange);
  // The head takes writes anywhere.
  EXPECT_FALSE(parts.program.WriteAt(10, Bytes{4}));
  EXPECT_EQ(parts.program.patches().size(), 1U);
}

}  // namespace
}  // namespace slowtick
