#include "archive/zip_directory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/buffer_file.h"
#include "testing/zip_builder.h"

namespace slowtick {
namespace {

using testing::Bytes;
using testing::MakeZip;
using testing::ZipMember;
using testing::ZipOptions;

struct LayoutCase {
  // cppcheck-suppress unusedStructMember
  const char* name;
  std::vector<ZipMember> members;
  ZipOptions options;
};

std::vector<ZipMember> TwoMembers(bool zip64 = false, bool descriptor = false) {
  ZipMember a{.name = "GAME/GAME.EXE", .data = testing::Filler(3000, 1)};
  ZipMember b{.name = "GAME/README.TXT", .data = Bytes(500, 'x'), .method = Stored};
  a.zip64 = b.zip64 = zip64;
  a.descriptor = b.descriptor = descriptor;
  b.comment = "a member's comment";
  return {a, b};
}

/// `bytes` with the byte `from_end` bytes before their end set to `value`.
Bytes WithByte(Bytes bytes, std::size_t from_end, std::uint8_t value) {
  bytes.at(bytes.size() - from_end) = value;
  return bytes;
}

class ZipLayout : public ::testing::TestWithParam<LayoutCase> {};

// Every member is found where its header is, with the directory's sizes,
// whatever comes before the archive or after its directory.
TEST_P(ZipLayout, FindsEachMember) {
  const LayoutCase& c = GetParam();
  BufferFile file(MakeZip(c.members, c.options));
  ZipDirectory d;
  ZipFound found = ZipFound::NotZip;
  ASSERT_FALSE(ReadZipDirectory(file, file.bytes().size(), d, found));
  ASSERT_EQ(found, ZipFound::Zip);
  EXPECT_EQ(d.start, c.options.prefix.size());
  EXPECT_EQ(d.zip64, c.options.zip64_end);
  ASSERT_EQ(d.entries.size(), c.members.size());
  const std::vector<std::uint64_t> limits = MemberLimits(d);
  for (std::size_t i = 0; i < c.members.size(); ++i) {
    const ZipEntry& e = d.entries[i];
    EXPECT_EQ(e.name, c.members[i].name);
    EXPECT_EQ(e.size, c.members[i].data.size());
    EXPECT_EQ(e.method, c.members[i].method);
    MemberPlace place;
    ASSERT_FALSE(PlaceMember(file, e, limits[i], place));
    EXPECT_TRUE(place.agrees) << e.name;
    EXPECT_EQ(place.zip64, c.members[i].zip64);
    if (e.method == Stored) {
      EXPECT_TRUE(std::equal(c.members[i].data.begin(), c.members[i].data.end(),
                             file.bytes().begin() + static_cast<std::ptrdiff_t>(place.data)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ZipLayout,
    ::testing::Values(
        LayoutCase{"Plain", TwoMembers(), {}}, LayoutCase{"Empty", {}, {}},
        LayoutCase{"Comment", TwoMembers(), {.comment = "PK\x05\x06 in a comment"}},
        LayoutCase{"StubWithOffsetsFromFile", TwoMembers(), {.prefix = testing::Filler(700, 2)}},
        LayoutCase{"StubPutBeforeByCat",
                   TwoMembers(),
                   {.prefix = testing::Filler(700, 2), .offsets_from_file = false}},
        LayoutCase{"Zip64", TwoMembers(true), {.zip64_end = true}},
        LayoutCase{
            "Zip64BehindStub",
            TwoMembers(true, true),
            {.prefix = testing::Filler(64, 3), .offsets_from_file = false, .zip64_end = true}},
        LayoutCase{"Descriptors", TwoMembers(false, true), {}}),
    [](const auto& param) { return std::string(param.param.name); });

// What is no archive, or one whose directory cannot be what its end record
// says.
TEST(ZipDirectory, TellsOtherFilesAndUnreadableDirectories) {
  const Bytes zip = MakeZip(TwoMembers());
  struct Case {
    const char* name;
    Bytes bytes;
    ZipFound found;
  };
  // The end record's entry count, and the directory's offset.
  const Bytes lying_count = WithByte(WithByte(zip, 12, 0xFF), 11, 0x7F);
  const Bytes lying_offset = WithByte(zip, 6, static_cast<std::uint8_t>(zip.end()[-6] ^ 0x40));
  Bytes cut_comment = MakeZip(TwoMembers(), {.comment = "comment"});
  cut_comment.resize(cut_comment.size() - 1);
  const Case cases[] = {
      {"empty", {}, ZipFound::NotZip},
      {"filler", testing::Filler(100000, 4), ZipFound::NotZip},
      {"comment shorter than it says", cut_comment, ZipFound::NotZip},
      {"count", lying_count, ZipFound::Unreadable},
      {"offset", lying_offset, ZipFound::Unreadable},
  };
  for (const Case& c : cases) {
    BufferFile file(c.bytes);
    ZipDirectory d;
    ZipFound found = ZipFound::Zip;
    ASSERT_FALSE(ReadZipDirectory(file, c.bytes.size(), d, found)) << c.name;
    EXPECT_EQ(found, c.found) << c.name;
  }
}

}  // namespace
}  // namespace slowtick
