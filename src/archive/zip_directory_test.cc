/*
 * Builds small archives with MakeZip, reads them back through ReadZipDirectory, MemberLimits and
 * PlaceMember, and compares what they report with the members and options that went in. One table
 * varies the layout of readable archives, a second holds files that are no archive or whose end
 * record lies. ZipEndWatch is tested apart from the reader: files with a signature at chosen
 * offsets are fed to it in blocks of several sizes, and its answer must not depend on the cut.
 */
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
  // Without an archive comment the end record is the last 22 bytes, so a field at offset n of it
  // lies 22 - n bytes from the end. The changes below rely on that.
  const Bytes zip = MakeZip(TwoMembers());
  struct Case {
    const char* name;
    Bytes bytes;
    ZipFound found;
  };
  // The end record's entry count, and the directory's offset.
  const Bytes lying_count = WithByte(WithByte(zip, 12, 0xFF), 11, 0x7F);
  // The total count is at offset 10, and little-endian FF 7F makes it 32,767 for two members. The
  // directory's offset is at 16; flipping bit 6 of its lowest byte moves it by 64 bytes.
  const Bytes lying_offset = WithByte(zip, 6, static_cast<std::uint8_t>(zip.end()[-6] ^ 0x40));
  Bytes cut_comment = MakeZip(TwoMembers(), {.comment = "comment"});
  // The record still states seven comment bytes where six are left.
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

// The end record's signature is seen where ReadZipDirectory would look for
// it, and nowhere else, however the pass cuts the file into blocks: a
// signature that straddles two or more blocks included.
TEST(ZipEndWatch, SeesTheSignatureWhereAnEndRecordMayBegin) {
  // The file is 70,557 bytes long, so the first place for an end record is offset 5,000 and the
  // last is 70,535.
  constexpr std::size_t Size = EndSearch + 5000;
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
  // A place one byte before the first or after the last must not count. With one byte of the tail
  // unread, or the size not known, the file cannot be ruled out, so the answer is true even
  // without a signature.
  const Case cases[] = {
      {"no signature", testing::Filler(Size, 6), Size, false},
      {"first place", with_sig(Size - EndSearch), Size, true},
      {"just before the first place", with_sig(Size - EndSearch - 1), Size, false},
      {"last place", with_sig(Size - EndSize), Size, true},
      {"too near the end for a record", with_sig(Size - EndSize + 1), Size, false},
      {"the tail not all read", testing::Filler(Size, 6), Size - 1, true},
      {"size not known", testing::Filler(Size, 6), Size, true, false},
      {"shorter than an end record", Bytes{'P', 'K', 5, 6, 0, 0}, 6, false},
      {"an empty archive", MakeZip({}), EndSize, true},
  };
  for (const Case& c : cases) {
    // Blocks of one byte spread the signature over four calls, the most it can straddle; the last
    // size hands over the longer files in one call.
    for (const std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5},
                                    std::size_t{4096}, Size}) {
      ZipEndWatch watch;
      watch.Begin(c.known, c.bytes.size());
      for (std::size_t at = 0; at < c.taken; at += block) {
        // The last block is cut to what is left of `taken`, so that the pass never hands over
        // bytes the case calls unread.
        watch.Take(at, std::span(c.bytes).subspan(at, std::min(block, c.taken - at)));
      }
      EXPECT_EQ(watch.MayBeZip(), c.may_be_zip) << c.name << ", blocks of " << block;
    }
  }
}

}  // namespace
}  // namespace slowtick
