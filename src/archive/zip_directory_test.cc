#include "archive/zip_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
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

// An archive to build, whose members and options double as the expected values, so that a case
// needs no list of results of its own.
struct LayoutCase {
  // cppcheck-suppress unusedStructMember
  const char* name;
  std::vector<ZipMember> members;
  ZipOptions options;
};

// README.TXT is stored so that its bytes can be compared in place in the archive. The two flags
// apply to both members alike.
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
  // The last byte is `from_end` 1. With 0, or more than the size, at() throws instead of writing
  // outside the bytes.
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
  // Set to a value other than the one expected, so that a call that leaves it alone fails the
  // test.
  ZipFound found = ZipFound::NotZip;
  ASSERT_FALSE(ReadZipDirectory(file, file.bytes().size(), d, found));
  ASSERT_EQ(found, ZipFound::Zip);
  // The start is a file offset, so it equals the prefix's size whether or not the recorded offsets
  // count the prefix.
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
    // A stored member lies in the file byte for byte, which shows that `place.data` is exact; a
    // compressed one cannot be compared this way.
    if (e.method == Stored) {
      EXPECT_TRUE(std::equal(c.members[i].data.begin(), c.members[i].data.end(),
                             file.bytes().begin() + static_cast<std::ptrdiff_t>(place.data)));
    }
  }
}

// The signature inside the "Comment" case's comment has 17 bytes from its start to the file's end,
// too few for a 22-byte end record, so it must not be taken for one. The two stub cases of 700
// bytes differ in whether the recorded offsets count the stub.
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
    ZipUnreadable why = ZipUnreadable::None;
  };
  // The end record's entry count, and the directory's offset.
  const Bytes lying_count = WithByte(WithByte(zip, 12, 0xFF), 11, 0x7F);
  const Bytes lying_offset = WithByte(zip, 6, static_cast<std::uint8_t>(zip.end()[-6] ^ 0x40));
  Bytes cut_comment = MakeZip(TwoMembers(), {.comment = "comment"});
  cut_comment.resize(cut_comment.size() - 1);
  const auto padded = [&zip](std::size_t count, std::uint8_t pad) {
    Bytes bytes = zip;
    bytes.insert(bytes.end(), count, pad);
    return bytes;
  };
  // The end record's disk, and the disk its directory starts on.
  const Bytes split = WithByte(WithByte(zip, 18, 1), 16, 1);
  // The first entry's field of where its local header is.
  Bytes no_member = zip;
  no_member.at(no_member.size() - 22 - 2 * 46 - 13 - 15 - 18 + 42) = 7;
  const Case cases[] = {
      {"empty", {}, ZipFound::NotZip},
      {"filler", testing::Filler(100000, 4), ZipFound::NotZip},
      {"comment shorter than it says", cut_comment, ZipFound::NotZip},
      {"count", lying_count, ZipFound::Unreadable, ZipUnreadable::BadEntry},
      {"offset", lying_offset, ZipFound::Unreadable, ZipUnreadable::Misplaced},
      {"part of a split archive", split, ZipFound::Unreadable, ZipUnreadable::Split},
      {"first member not where it says", no_member, ZipFound::Unreadable, ZipUnreadable::NoMember},
      {"a block's 1Ah padding", padded(29, 0x1A), ZipFound::Zip},
      {"the most 00h padding", padded(1023, 0), ZipFound::Zip},
      {"more than a block's padding", padded(1024, 0x1A), ZipFound::NotZip},
      {"other bytes after the end record", padded(1, 'x'), ZipFound::NotZip},
  };
  for (const Case& c : cases) {
    BufferFile file(c.bytes);
    ZipDirectory d;
    ZipFound found = ZipFound::Zip;
    ASSERT_FALSE(ReadZipDirectory(file, c.bytes.size(), d, found)) << c.name;
    EXPECT_EQ(found, c.found) << c.name;
    EXPECT_EQ(d.unreadable, c.why) << c.name;
    EXPECT_EQ(d.entries.size(), found == ZipFound::Zip ? 2u : 0u) << c.name;
  }
}

// An end record counts up to 65,535 members without ZIP64's, as some writers
// fill it: all ones is a count like any other where no ZIP64 record is there.
TEST(ZipDirectory, ReadsTheMostMembersWithoutZip64) {
  std::vector<ZipMember> members(0xFFFF);
  for (std::size_t i = 0; i < members.size(); ++i) {
    members[i].name = std::to_string(i);
    members[i].method = Stored;
  }
  BufferFile file(MakeZip(members));
  ZipDirectory d;
  ZipFound found = ZipFound::NotZip;
  ASSERT_FALSE(ReadZipDirectory(file, file.bytes().size(), d, found));
  ASSERT_EQ(found, ZipFound::Zip);
  EXPECT_FALSE(d.zip64);
  ASSERT_EQ(d.entries.size(), 0xFFFFu);
  EXPECT_EQ(d.entries.back().name, "65534");
}

// A directory that claims more bytes than it has asks for no more memory
// than the bytes there are: a ZIP64 record that claims 2 GiB of directory
// in a file mostly of holes is read a chunk at a time, and its entries
// stop at the first that is not one.
TEST(ZipDirectory, AllocatesNothingFromAClaimedSize) {
  struct Holes final : ScanFile {
    Bytes tail;
    std::uint64_t size = 0;
    std::uint64_t largest = 0;
    FileError Read(std::span<std::uint8_t>, std::size_t& count) override {
      count = 0;
      return {};
    }
    FileError WriteAt(std::uint64_t, std::span<const std::uint8_t>) override { return {}; }
    FileError ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                     std::size_t& count) override {
      largest = std::max<std::uint64_t>(largest, buffer.size());
      count = 0;
      for (; count < buffer.size() && offset + count < size; ++count) {
        const std::uint64_t at = offset + count;
        const std::uint64_t tail_at = size - tail.size();
        buffer[count] = at >= tail_at ? tail[static_cast<std::size_t>(at - tail_at)] : 0;
      }
      return {};
    }
  };
  Holes file;
  const std::uint64_t claimed = std::uint64_t{2} << 30;
  file.size = claimed + 4096;
  // A ZIP64 end record, its locator and the end record, with the directory
  // before them all holes.
  const std::uint64_t record = file.size - 56 - 20 - 22;
  Bytes& t = file.tail;
  const auto le = [&t](std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) t.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  le(0x06064B50, 4), le(44, 8), le(45, 4), le(0, 8), le(1000000, 8), le(1000000, 8);
  le(claimed, 8), le(record - claimed, 8);
  le(0x07064B50, 4), le(0, 4), le(record, 8), le(1, 4);
  le(0x06054B50, 4), le(0, 4), le(0xFFFF, 2), le(0xFFFF, 2), le(0xFFFFFFFF, 4);
  le(0xFFFFFFFF, 4), le(0, 2);
  ZipDirectory d;
  ZipFound found = ZipFound::NotZip;
  ASSERT_FALSE(ReadZipDirectory(file, file.size, d, found));
  EXPECT_EQ(found, ZipFound::Unreadable);
  EXPECT_EQ(d.unreadable, ZipUnreadable::BadEntry);
  EXPECT_LE(file.largest, 64u * 1024);
}

// The end record's signature is seen where ReadZipDirectory would look for
// it, and nowhere else, however the pass cuts the file into blocks: a
// signature that straddles two or more blocks included.
TEST(ZipEndWatch, SeesTheSignatureWhereAnEndRecordMayBegin) {
  constexpr std::size_t Size = EndReach + 5000;
  const Bytes sig = {'P', 'K', 5, 6};
  const auto with_sig = [&](std::size_t at) {
    Bytes bytes = testing::Filler(Size, 6);
    testing::Put(bytes, at, sig);
    return bytes;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    std::size_t taken;  // how much of the file the pass reads
    bool may_be_zip;
    bool known = true;
  };
  const Case cases[] = {
      {"no signature", testing::Filler(Size, 6), Size, false},
      {"first place", with_sig(Size - EndReach), Size, true},
      {"just before the first place", with_sig(Size - EndReach - 1), Size, false},
      {"last place", with_sig(Size - EndSize), Size, true},
      {"too near the end for a record", with_sig(Size - EndSize + 1), Size, false},
      {"the tail not all read", testing::Filler(Size, 6), Size - 1, true},
      {"size not known", testing::Filler(Size, 6), Size, true, false},
      {"shorter than an end record", Bytes{'P', 'K', 5, 6, 0, 0}, 6, false},
      {"an empty archive", MakeZip({}), EndSize, true},
  };
  for (const Case& c : cases) {
    for (const std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5},
                                    std::size_t{4096}, Size}) {
      ZipEndWatch watch;
      watch.Begin(c.known, c.bytes.size());
      for (std::size_t at = 0; at < c.taken; at += block) {
        watch.Take(at, std::span(c.bytes).subspan(at, std::min(block, c.taken - at)));
      }
      EXPECT_EQ(watch.MayBeZip(), c.may_be_zip) << c.name << ", blocks of " << block;
    }
  }
}

}  // namespace
}  // namespace slowtick
