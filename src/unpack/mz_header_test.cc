/*
 * Checks the MZ layout by writing programs and reading them back, by a table of page counts, and
 * by files changed just enough to be refused.
 */
#include "unpack/mz_header.h"

#include <gtest/gtest.h>

#include "testing/test_files.h"

namespace slowtick {
namespace {

using testing::Bytes;
using testing::Filler;

// The register and memory fields hold different values, so that two of them swapped in only the
// reader or the writer would show in a comparison.
DosProgram Sample(std::size_t image_size, std::size_t relocations, std::size_t appended) {
  DosProgram program;
  program.image = Filler(image_size, 5);
  for (std::size_t i = 0; i < relocations; ++i) {
    // Offset and segment grow at different rates. The last of 300 entries has 2093 and 897, which
    // still fit into a word.
    program.relocations.push_back(
        {static_cast<std::uint16_t>(i * 7), static_cast<std::uint16_t>(i * 3)});
  }
  program.ip = 0x0123;
  program.cs = 0x0004;
  program.sp = 0x0800;
  program.ss = 0x0010;
  program.min_alloc = 0x0100;
  program.max_alloc = 0xFFFF;
  program.appended = Filler(appended, 6);
  return program;
}

// The written file reads back as the same program, with its load image and
// header sizes where DOS looks for them.
TEST(MzHeader, WrittenProgramsReadBackTheSame) {
  // The header takes 28 bytes and 4 for each relocation: 300 of them make 1228 bytes, so 77
  // paragraphs. Behind a header of 32 bytes, an image of 480 ends exactly on a page and one of 484
  // just past it.
  const struct {
    std::size_t image;
    std::size_t relocations;
    std::size_t appended;
    std::size_t header_paragraphs;
  } cases[] = {
      {0, 0, 0, 2},    {1, 1, 0, 2},        {484, 0, 0, 2},   {480, 1, 0, 2},
      {5000, 2, 0, 3}, {70000, 300, 0, 77}, {512, 0, 100, 2}, {3000, 3, 9000, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.image << " bytes, " << c.relocations << " relocations, "
                                      << c.appended << " appended");
    const DosProgram program = Sample(c.image, c.relocations, c.appended);
    const Bytes file = WriteDosProgram(program);
    const auto header = ReadMzHeader(file);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->header_paragraphs, c.header_paragraphs);
    EXPECT_EQ(header->LoadEnd(), header->ImageStart() + c.image);
    EXPECT_EQ(file.size(), header->LoadEnd() + c.appended);
    EXPECT_EQ(ReadDosProgram(file), program);
  }
}

TEST(MzHeader, LoadEndFollowsDosReadingOfThePageCount) {
  // Counts of 512 and 600 both leave the last page whole. With no pages at all the 5 bytes are
  // ignored, as taking a page off 0 would wrap.
  const struct {
    std::uint16_t last_page_bytes;
    std::uint16_t pages;
    std::uint32_t end;
  } cases[] = {{0, 3, 1536},   {1, 3, 1025},   {511, 3, 1535},
               {512, 3, 1536}, {600, 3, 1536}, {5, 0, 0}};
  for (const auto& c : cases) {
    MzHeader header;
    header.last_page_bytes = c.last_page_bytes;
    header.pages = c.pages;
    EXPECT_EQ(header.LoadEnd(), c.end) << c.last_page_bytes << " in the last of " << c.pages;
  }
}

TEST(MzHeader, NoProgramWithoutTheSignatureOrWithACutOffImage) {
  // Nothing is appended, so the file ends with its load image, and dropping one byte is enough to
  // contradict the header.
  const Bytes file = WriteDosProgram(Sample(3000, 2, 0));
  Bytes zm = file;
  std::swap(zm[0], zm[1]);
  EXPECT_TRUE(ReadDosProgram(zm));
  Bytes other = file;
  other[0] = 'X';
  EXPECT_FALSE(ReadMzHeader(other));
  // 27 bytes are one short of the header's fixed part.
  EXPECT_FALSE(ReadMzHeader(Bytes(file.begin(), file.begin() + 27)));
  EXPECT_FALSE(ReadDosProgram(Bytes(file.begin(), file.end() - 1)));
}

}  // namespace
}  // namespace slowtick
