#include "engine/file_size.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "testing/sized_file.h"
#include "unpack/memory_file.h"

namespace slowtick {
namespace {

// Found by reads around the steps' edges, from the start and from a known
// end; a size the layer tells is taken as it is, unless the file is known
// to reach further.
TEST(FileSize, FoundByReadsOrTakenFromTheLayer) {
  for (const std::size_t length :
       {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536}, std::size_t{65537},
        std::size_t{196608}, std::size_t{300001}}) {
    for (const FileOffset known_end : {FileOffset{0}, FileOffset{length}}) {
      SCOPED_TRACE(::testing::Message() << length << " from " << known_end);
      MemoryFile plain(std::vector<std::uint8_t>(length, 7));
      FileOffset size = 1;
      EXPECT_FALSE(FindFileSize(plain, known_end, size));
      EXPECT_EQ(size, length);
    }
  }
  // A layer that tells less than the file has, as after the file grew.
  testing::SizedFile told(std::vector<std::uint8_t>(8000, 7), 5000);
  FileOffset size = 0;
  EXPECT_FALSE(FindFileSize(told, 0, size));
  EXPECT_EQ(size, 5000u);
  // Told less than a find already reached: the reads decide.
  EXPECT_FALSE(FindFileSize(told, 6000, size));
  EXPECT_EQ(size, 8000u);
}

}  // namespace
}  // namespace slowtick
