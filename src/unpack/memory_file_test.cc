/*
 * Exercises MemoryFile without the rest of the program: reading in sequence, reading at an offset,
 * and the bounds of a write.
 */
#include "unpack/memory_file.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testing/same_bytes.h"
#include "testing/test_files.h"

namespace slowtick {
namespace {

using testing::Bytes;

TEST(MemoryFile, ReadsInPiecesThenSaysTheEnd) {
  const Bytes bytes = testing::Filler(1000);
  MemoryFile file(bytes);
  Bytes read;
  // 300 does not divide 1000, so the reads return 300, 300, 300 and 100 bytes, and a last one
  // returns 0 to end the loop.
  Bytes piece(300);
  std::size_t count = 0;
  do {
    ASSERT_FALSE(file.Read(piece, count));
    read.insert(read.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(count));
  } while (count > 0);
  EXPECT_TRUE(testing::SameBytes(read, bytes));
}

TEST(MemoryFile, AnEmptyFileEndsAtOnce) {
  MemoryFile file({});
  Bytes piece(16);
  // Starts at 1 so that the 0 checked below must come from Read.
  std::size_t count = 1;
  EXPECT_FALSE(file.Read(piece, count));
  EXPECT_EQ(count, 0u);
}

TEST(MemoryFile, ReadsAtAnOffsetWhatIsThere) {
  const Bytes bytes = testing::Filler(100);
  MemoryFile file(bytes);
  Bytes piece(10);
  std::size_t count = 0;
  // The start, 5 bytes before the end, the end itself, and an offset that does not fit into 32
  // bits.
  for (const std::uint64_t offset :
       {std::uint64_t{0}, std::uint64_t{95}, std::uint64_t{100}, std::uint64_t{1} << 40}) {
    SCOPED_TRACE(offset);
    EXPECT_FALSE(file.ReadAt(offset, piece, count));
    const std::size_t left = offset < 100 ? static_cast<std::size_t>(100 - offset) : 0;
    ASSERT_EQ(count, std::min<std::size_t>(left, 10));
    // At offset 95, 5 bytes are left and are compared with those from 100 - 5 on. With a count of
    // 0 nothing is compared.
    EXPECT_TRUE(std::equal(piece.begin(), piece.begin() + static_cast<long>(count),
                           bytes.begin() + static_cast<long>(100 - left)));
  }
  // The read position stays at the start.
  EXPECT_FALSE(file.Read(piece, count));
  // ReadAt must not have moved the position, so this first Read still gets the first 10 bytes.
  EXPECT_TRUE(std::equal(piece.begin(), piece.end(), bytes.begin()));
}

// The length never changes: a write that would reach past the end is
// refused whole, not cut off or grown.
TEST(MemoryFile, WritesInsideTheBytesOnly) {
  const Bytes before = testing::Filler(100);
  const Bytes patch{0xAA, 0xBB, 0xCC};
  struct Case {
    std::uint64_t offset;
    bool accepted;
  };
  // The patch has 3 bytes: at 97 it ends exactly at 100, at 98 it would reach one byte past.
  for (const Case c : {Case{0, true}, Case{97, true}, Case{98, false}, Case{100, false},
                       Case{std::uint64_t{1} << 40, false}}) {
    SCOPED_TRACE(c.offset);
    // A new file for each case, so that no earlier write shows in a later one.
    MemoryFile file(before);
    const FileError ec = file.WriteAt(c.offset, patch);
    Bytes expected = before;
    if (c.accepted) {
      EXPECT_FALSE(ec);
      testing::Put(expected, static_cast<std::size_t>(c.offset), patch);
    } else {
      EXPECT_EQ(ec, MemoryFile::OutOfRange);
    }
    // Compares the whole content, so a refused write that changed even part of the bytes would
    // fail.
    EXPECT_TRUE(testing::SameBytes(file.bytes(), expected));
  }
}

}  // namespace
}  // namespace slowtick
