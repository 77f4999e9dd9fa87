/*
 * Runs ExtentFile over an image in memory that records each write made to it. One fixed list of
 * extents, out of order and with a run of unstored zeros, serves the read and write tests, whose
 * expected offsets are worked out by hand from it. The last test puts the real scan on top, with a
 * fragment split between two extents.
 */
#include "image/extent_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "archive/buffer_file.h"
#include "engine/fragment_signature.h"
#include "engine/window_scan.h"
#include "testing/counted_writes.h"

namespace slowtick {
namespace {

using Bytes = std::vector<std::uint8_t>;

using CountedImage = testing::CountedWrites;

// As 7 is odd, the values repeat only after 256 bytes, so bytes taken from a slightly wrong place
// show up as a difference.
Bytes Numbered(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<std::uint8_t>(k * 7 + 1);
  return bytes;
}

// Answers each find with a verdict to repair it and keeps the offsets, which are those of the file
// and not of the image.
class RepairAll final : public ScanListener {
 public:
  FindVerdict FragmentFound(FileOffset offset) override {
    finds.push_back(offset);
    return {true, {}};
  }
  std::vector<FileOffset> finds;
};

// The file's bytes lie in three places, backwards and apart, and a run of
// zeros the image does not store.
const std::vector<ImageExtent> Extents = {
    {600, 100}, {ImageExtent::Zeros, 50}, {100, 200}, {40, 10}};

TEST(ExtentFile, ReadsItsExtentsInOrderWithZerosWhereNoneAreStored) {
  CountedImage image(Numbered(1000));
  ExtentFile file(image, Extents);
  FileOffset size = 0;
  ASSERT_TRUE(file.KnownSize(size));
  // 100 + 50 + 200 + 10, the zeros included.
  EXPECT_EQ(size, 360u);
  Bytes expected(image.file.bytes().begin() + 600, image.file.bytes().begin() + 700);
  expected.insert(expected.end(), 50, 0);
  expected.insert(expected.end(), image.file.bytes().begin() + 100,
                  image.file.bytes().begin() + 300);
  expected.insert(expected.end(), image.file.bytes().begin() + 40, image.file.bytes().begin() + 50);
  // In reads of every size, through the sequence of extents.
  for (const std::size_t chunk : {1u, 7u, 100u, 1000u}) {
    // Read goes on from where it last stopped, so each chunk size needs a reader of its own.
    ExtentFile reader(image, Extents);
    Bytes read;
    std::vector<std::uint8_t> buffer(chunk);
    // The count starts at 1 only to enter the loop; a read of 0 bytes marks the end.
    for (std::size_t count = 1; count > 0;) {
      ASSERT_FALSE(reader.Read(buffer, count));
      read.insert(read.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
    }
    EXPECT_EQ(read, expected) << chunk;
  }
  Bytes around(20);
  std::size_t count = 0;
  // Ends exactly at the file's end and crosses the border at 350: ten bytes from image offset 290,
  // then ten from 40.
  ASSERT_FALSE(file.ReadAt(340, around, count));
  EXPECT_EQ(count, 20u);
  EXPECT_EQ(Bytes(around.begin(), around.end()), Bytes(expected.begin() + 340, expected.end()));
  EXPECT_EQ(file.Outer(0), 600u);
  // The third extent begins at file offset 100 + 50 = 150, so 155 is 5 bytes into it, at 100 + 5.
  EXPECT_EQ(file.Outer(155), 105u);
  EXPECT_EQ(file.Outer(359), 49u);
}

TEST(ExtentFile, WritesOncePerPlaceAndNothingOutsideTheFile) {
  // An empty list of writes stands for a refusal. Offset 345 is 195 bytes into the third extent,
  // so 5 bytes go to 295 and the other 5 to 40. At 95, five bytes would fit before the zeros, yet
  // not even those may be written.
  const struct {
    const char* what;
    std::uint64_t offset;
    std::size_t size;
    std::vector<std::pair<std::uint64_t, std::size_t>> writes;
  } cases[] = {
      {"inside one extent", 160, 5, {{110, 5}}},
      {"across two places", 345, 10, {{295, 5}, {40, 5}}},
      {"reaching into unstored zeros", 95, 10, {}},
      {"past the file's end", 355, 10, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CountedImage image(Numbered(1000));
    const Bytes before = image.file.bytes();
    ExtentFile file(image, Extents);
    const Bytes bytes(c.size, 0xEE);
    const FileError error = file.WriteAt(c.offset, bytes);
    EXPECT_EQ(static_cast<bool>(error), c.writes.empty());
    EXPECT_EQ(image.writes, c.writes);
    Bytes expected = before;
    for (const auto& [at, length] : c.writes) {
      for (std::size_t k = 0; k < length; ++k) expected[static_cast<std::size_t>(at + k)] = 0xEE;
    }
    EXPECT_EQ(image.file.bytes(), expected);
  }
}

TEST(ExtentFile, ACopySplitAcrossPlacesIsFoundAndRepairedInBoth) {
  CountedImage image(Numbered(1000));
  Bytes fragment(FragmentLen);
  for (std::size_t k = 0; k < FragmentLen; ++k) fragment[k] = FragmentPattern(k);
  // Bytes 0..24 of the copy end the extent at 100, with the changed bytes
  // 23 and 24; the rest, with 29, begin the one at 40.
  const std::vector<ImageExtent> split = {{100, 200}, {40, 40}};
  std::copy(fragment.begin(), fragment.begin() + 25, image.file.bytes().begin() + 275);
  std::copy(fragment.begin() + 25, fragment.end(), image.file.bytes().begin() + 40);
  Bytes expected = image.file.bytes();
  expected[298] = FragmentReplacement(23);
  expected[299] = FragmentReplacement(24);
  expected[44] = FragmentReplacement(29);
  ExtentFile file(image, split);
  RepairAll listener;
  const ScanResult result = ScanTargetFile(file, listener);
  EXPECT_EQ(result.failure, ScanFailure::None);
  // The copy starts at image offset 275, which is 175 bytes into the extent at 100.
  EXPECT_EQ(listener.finds, std::vector<FileOffset>{175});
  // The repair crosses the border at file offset 200, so each extent gets one write.
  EXPECT_EQ(image.writes.size(), 2u);
  EXPECT_EQ(image.file.bytes(), expected);
}

}  // namespace
}  // namespace slowtick
