#include "archive/zip_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/buffer_file.h"
#include "testing/memory_scratch.h"
#include "testing/record_members.h"
#include "testing/zip_builder.h"

namespace slowtick {
namespace {

using testing::Bytes;
using testing::Compressible;
using testing::MakeZip;
using testing::Program;
using testing::ZipMember;
using testing::ZipOptions;

ZipMember Member(std::string name, Bytes data, std::uint16_t method = Deflated) {
  return {.name = std::move(name), .data = std::move(data), .method = method};
}

// The name of the archive at `level` of Nest(...). Appended, not added to
// a literal: g++ 12 warns of an overlap that is not there (-Wrestrict)
// where such a sum is inlined.
std::string LevelName(int level) {
  return std::string(1, 'L').append(std::to_string(level)) + ".ZIP";
}

// The path of a member of Nest(..., levels): each archive's name before
// its own.
std::string Nested(int levels, const std::string& name) {
  std::string path;
  for (int level = 2; level <= levels; ++level) path += LevelName(level) + "/";
  return path + name;
}

Bytes Nest(const std::vector<ZipMember>& members, int levels) {
  Bytes zip = MakeZip(members);
  for (int level = levels; level > 1; --level) {
    zip = MakeZip({Member(LevelName(level), zip, level % 2 == 0 ? Stored : Deflated)});
  }
  return zip;
}

struct SearchCase {
  // cppcheck-suppress unusedStructMember
  const char* name;
  Bytes zip;
  // What the visitor must record, in order: a line for each find, for each member searched to its
  // end and for each one left.
  std::vector<std::string> lines;
  /// The entries of the outer archive that the plan writes anew.
  std::vector<std::size_t> repaired;
};

// `change` is a plain function pointer, so a lambda given here can capture nothing. `m` is a copy,
// and the caller's member stays as it was.
ZipMember With(ZipMember m, void (*change)(ZipMember&)) {
  change(m);
  return m;
}

std::vector<SearchCase> Cases() {
  const Bytes game = Program(3000, {100, 2000});
  const std::vector<std::string> game_lines = {"find GAME/GAME.EXE 100", "find GAME/GAME.EXE 2000",
                                               "searched GAME/GAME.EXE"};
  const ZipMember readme = Member("GAME/README.TXT", Bytes(400, 'r'));
  const ZipMember folder = Member("GAME/", {}, Stored);
  const auto plain = [&](ZipMember m, const ZipOptions& options = {}) {
    return MakeZip({folder, std::move(m), readme}, options);
  };
  const auto game_in = [&](std::uint16_t method) { return Member("GAME/GAME.EXE", game, method); };
  std::vector<std::string> with_readme = game_lines;
  with_readme.push_back("searched GAME/README.TXT");
  const auto nested = [&](int levels) {
    const std::string path = Nested(levels, "GAME/GAME.EXE");
    return std::vector<std::string>{"find " + path + " 100", "find " + path + " 2000",
                                    "searched " + path};
  };
  // A self-extractor: a DOS program with a find, and an archive after it
  // whose offsets count from the file's start (zip -A) or its own (cat).
  Bytes stub = Program(500, {100}, 2);
  testing::Put(stub, 0, {'M', 'Z'});
  const auto extractor = [&](bool offsets_from_file) {
    return MakeZip({game_in(Deflated)}, {.prefix = stub, .offsets_from_file = offsets_from_file});
  };
  const std::vector<std::string> setup_lines = {
      "find SETUP.EXE 100", "searched SETUP.EXE", "find SETUP.EXE/GAME/GAME.EXE 100",
      "find SETUP.EXE/GAME/GAME.EXE 2000", "searched SETUP.EXE/GAME/GAME.EXE"};
  const std::uint64_t block = BlockSize;
  const Bytes zip_at_end = MakeZip({Member("GAME.EXE", Program(300000, {100}, 3), Stored)},
                                   {.prefix = Program(400000, {100}, 2)});
  return {
      {"Stored", plain(game_in(Stored)), with_readme, {1}},
      {"Deflated", plain(game_in(Deflated)), with_readme, {1}},
      {"AcrossInflatedReads",
       MakeZip({Member("BIG.EXE", Compressible(3 * block, {block - 10, 2 * block - 20}))}),
       {"find BIG.EXE " + std::to_string(block - 10),
        "find BIG.EXE " + std::to_string(2 * block - 20), "searched BIG.EXE"},
       {0}},
      {"Descriptor",
       plain(With(game_in(Deflated), [](ZipMember& m) { m.descriptor = true; })),
       with_readme,
       {1}},
      {"DescriptorWithoutSignature",
       plain(With(game_in(Stored),
                  [](ZipMember& m) {
                    m.descriptor = true;
                    m.descriptor_signature = false;
                  })),
       with_readme,
       {1}},
      {"Zip64",
       plain(With(game_in(Deflated), [](ZipMember& m) { m.zip64 = true; }), {.zip64_end = true}),
       with_readme,
       {1}},
      {"Comment",
       plain(game_in(Deflated), {.comment = "a comment that ends the file"}),
       with_readme,
       {1}},
      {"BehindStub",
       plain(game_in(Deflated), {.prefix = Program(500, {40}, 2), .offsets_from_file = false}),
       with_readme,
       {1}},
      {"ZipInZip",
       MakeZip({Member("INNER.ZIP", MakeZip({game_in(Deflated)}), Stored)}),
       {"find INNER.ZIP/GAME/GAME.EXE 100", "find INNER.ZIP/GAME/GAME.EXE 2000",
        "searched INNER.ZIP/GAME/GAME.EXE"},
       {0}},
      {"ThreeLevels",
       Nest({game_in(Deflated)}, 3),
       {"find L2.ZIP/L3.ZIP/GAME/GAME.EXE 100", "find L2.ZIP/L3.ZIP/GAME/GAME.EXE 2000",
        "searched L2.ZIP/L3.ZIP/GAME/GAME.EXE"},
       {0}},
      {"FourLevels", Nest({game_in(Stored)}, 4), nested(4), {0}},
      {"FiveLevels", Nest({game_in(Deflated)}, 5), nested(5), {0}},
      {"AsDeepAsOpened", Nest({game_in(Deflated)}, MostZipLevels), nested(MostZipLevels), {0}},
      // One level deeper is named, neither opened nor searched as a file.
      {"TooDeep",
       Nest({game_in(Stored)}, MostZipLevels + 1),
       {"left " + Nested(MostZipLevels, LevelName(MostZipLevels + 1)) + " too deep"},
       {}},
      // An archive inside that claims more than the room left is not
      // inflated; the members after it are searched.
      {"TooLarge",
       MakeZip({With(Member("BIG.ZIP", MakeZip({game_in(Stored)})),
                     [](ZipMember& m) {
                       m.zip64 = true;
                       m.long_size = MostInnerZipBytes;
                     }),
                game_in(Deflated)},
               {.zip64_end = true}),
       {"left BIG.ZIP too large", game_lines[0], game_lines[1], game_lines[2]},
       {1}},
      {"Encrypted",
       plain(With(game_in(Stored), [](ZipMember& m) { m.flags = FlagEncrypted; })),
       {"left GAME/GAME.EXE encrypted", "searched GAME/README.TXT"},
       {}},
      {"Imploded",
       plain(game_in(6)),
       {"left GAME/GAME.EXE method 6", "searched GAME/README.TXT"},
       {}},
      // The scan reads on before it tells the finds of its last block, so
      // a small member's damage shows before its finds do.
      {"BadCrc",
       plain(With(game_in(Deflated), [](ZipMember& m) { m.bad_crc = true; })),
       {"left GAME/GAME.EXE damaged crc", "searched GAME/README.TXT"},
       {}},
      {"Truncated",
       plain(With(game_in(Deflated), [](ZipMember& m) { m.cut = 20; })),
       {"left GAME/GAME.EXE damaged truncated", "searched GAME/README.TXT"},
       {}},
      {"LyingDirectory",
       plain(With(game_in(Deflated), [](ZipMember& m) { m.lying_offset = true; })),
       {"left GAME/GAME.EXE damaged header", "searched GAME/README.TXT"},
       {}},
      // A stored member's bytes run past the size its headers give, with a
      // find there: the member is damaged, and nothing past its size is
      // written.
      {"StoredLongerThanItsSize",
       MakeZip({With(Member("BIG.EXE", Program(3 * block, {block + 100}), Stored),
                     [](ZipMember& m) { m.short_size = 3 * BlockSize; })}),
       {"left BIG.EXE damaged size"},
       {}},
      // The same deflated, where the whole member inflates in one read.
      {"DeflatedLongerThanItsSize",
       plain(With(game_in(Deflated), [](ZipMember& m) { m.short_size = 3000; })),
       {"left GAME/GAME.EXE damaged size", "searched GAME/README.TXT"},
       {}},
      {"SelfExtractorInside", MakeZip({Member("SETUP.EXE", extractor(true))}), setup_lines, {0}},
      {"SelfExtractorPutBeforeByCat",
       MakeZip({Member("SETUP.EXE", extractor(false))}),
       setup_lines,
       {0}},
      // A program with no archive at its end is searched as any file.
      {"ProgramInside",
       MakeZip({Member("SETUP.EXE", stub)}),
       {"find SETUP.EXE 100", "searched SETUP.EXE"},
       {0}},
      {"SelfExtractorTooDeep",
       Nest({Member("SETUP.EXE", extractor(true))}, MostZipLevels),
       {"left " + Nested(MostZipLevels, "SETUP.EXE") + " too deep"},
       {}},
      {"ProgramAsDeepAsOpened",
       Nest({Member("SETUP.EXE", stub)}, MostZipLevels),
       {"find " + Nested(MostZipLevels, "SETUP.EXE") + " 100",
        "searched " + Nested(MostZipLevels, "SETUP.EXE")},
       {0}},
      // One local record listed 64 times is searched once, and what two
      // entries share is written for neither.
      {"OneRecordListedManyTimes",
       testing::Relisted(MakeZip({Member("GAME.EXE", game)}), 64, false),
       {"shared ", "find GAME.EXE 100 inside", "find GAME.EXE 2000 inside", "searched GAME.EXE"},
       {}},
      // Of the entries of one record, the one whose name its local header
      // has.
      {"OneRecordUnderTenNames",
       testing::Relisted(MakeZip({Member("GAME.EXE", game)}), 10, true),
       {"shared ", "find GAME.EXE 100 inside", "find GAME.EXE 2000 inside", "searched GAME.EXE"},
       {}},
      {"SharedInside",
       MakeZip(
           {Member("INNER.ZIP", testing::Relisted(MakeZip({Member("GAME.EXE", game)}), 3, false)),
            Member("GAME/GAME.EXE", game)}),
       {"shared INNER.ZIP", "find INNER.ZIP/GAME.EXE 100 inside",
        "find INNER.ZIP/GAME.EXE 2000 inside", "searched INNER.ZIP/GAME.EXE", game_lines[0],
        game_lines[1], game_lines[2]},
       {1}},
      // A ZIP at the end of a member that starts as no archive: its finds
      // are inside it, the one before it is not. Its first header and its
      // member's lie between the bytes the member file keeps for the looks.
      {"ZipAtTheEndOfAMember",
       MakeZip({Member("DATA.BIN", zip_at_end)}),
       // 400000 bytes before it, then a local header and the name.
       {"find DATA.BIN 100", "find DATA.BIN 400138 inside", "searched DATA.BIN"},
       {0}},
      {"ZipAtTheEndOfAStoredMember",
       MakeZip({Member("DATA.BIN", zip_at_end, Stored)}),
       {"find DATA.BIN 100", "find DATA.BIN 400138 inside", "searched DATA.BIN"},
       {0}},
      {"NameNotUtf8",
       MakeZip({Member("SPIEL\x8E.EXE", game)}),
       {"find SPIEL\x8E.EXE 100", "find SPIEL\x8E.EXE 2000", "searched SPIEL\x8E.EXE"},
       {0}},
  };
}

class ZipSearchTable : public ::testing::TestWithParam<SearchCase> {};

// Each member is searched as the file it holds, or named and left with its
// reason; the plan writes anew only members with a repair.
TEST_P(ZipSearchTable, SearchesEachMember) {
  const SearchCase& c = GetParam();
  BufferFile file(c.zip);
  ZipPlan plan;
  ZipFound found = ZipFound::NotZip;
  ASSERT_FALSE(ReadZipDirectory(file, c.zip.size(), plan.directory, found));
  ASSERT_EQ(found, ZipFound::Zip);
  testing::RecordMembers visitor;
  testing::MemoryScratch scratch;
  ASSERT_FALSE(SearchZip(file, plan, visitor, scratch));
  EXPECT_EQ(visitor.lines, c.lines);
  std::vector<std::size_t> repaired;
  for (const MemberRepair& repair : plan.repairs) repaired.push_back(repair.entry);
  EXPECT_EQ(repaired, c.repaired);
  EXPECT_EQ(file.bytes(), c.zip);  // only read
}

// The case's name becomes part of the test's name, so it must be unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Members, ZipSearchTable, ::testing::ValuesIn(Cases()),
                         [](const auto& param) { return std::string(param.param.name); });

// An archive in memory whose reads are counted, and fail once `fail` is set.
class Watched final : public ScanFile {
 public:
  explicit Watched(Bytes bytes) : file_(std::move(bytes)) {}
  FileError Read(std::span<std::uint8_t> b, std::size_t& n) override { return file_.Read(b, n); }
  FileError WriteAt(std::uint64_t o, std::span<const std::uint8_t> b) override {
    return file_.WriteAt(o, b);
  }
  FileError ReadAt(std::uint64_t o, std::span<std::uint8_t> b, std::size_t& n) override {
    if (fail) return {5};
    const FileError error = file_.ReadAt(o, b, n);
    read += n;
    return error;
  }
  bool fail = false;
  std::uint64_t read = 0;

 private:
  BufferFile file_;
};

// However many entries list one record, it is inflated once: the search
// reads the archive's bytes about once, not once an entry.
TEST(ZipSearch, InflatesARecordListedManyTimesOnce) {
  const Bytes one = MakeZip({Member("GAME.EXE", Program(200000, {100, 150000}))});
  const Bytes zip = testing::Relisted(one, 1024, false);
  Watched file(zip);
  ZipPlan plan;
  ZipFound found = ZipFound::NotZip;
  ASSERT_FALSE(ReadZipDirectory(file, zip.size(), plan.directory, found));
  ASSERT_EQ(found, ZipFound::Zip);
  ASSERT_EQ(plan.directory.entries.size(), 1024u);
  file.read = 0;
  testing::RecordMembers visitor;
  testing::MemoryScratch scratch;
  ASSERT_FALSE(SearchZip(file, plan, visitor, scratch));
  EXPECT_EQ(visitor.searches, 1);
  EXPECT_LT(file.read, 3 * one.size());
  EXPECT_FALSE(plan.Changes());
}

// Reads the directory of `zip`, which `file` holds, into `plan` and
// searches its members.
void SearchAll(ScanFile& file, const Bytes& zip, ZipPlan& plan, testing::RecordMembers& visitor) {
  ZipFound found = ZipFound::NotZip;
  ASSERT_FALSE(ReadZipDirectory(file, zip.size(), plan.directory, found));
  testing::MemoryScratch scratch;
  ASSERT_FALSE(SearchZip(file, plan, visitor, scratch));
}

// A member with finds is inflated once: its looks read the tail that its
// scan kept, and the search reads the archive's bytes about once.
TEST(ZipSearch, InflatesAMemberWithFindsOnce) {
  const std::size_t size = 2 << 20;
  const Bytes zip = MakeZip({Member("GAME.EXE", Program(size, {100, size / 2, size - 100}))});
  Watched file(zip);
  ZipPlan plan;
  testing::RecordMembers visitor;
  SearchAll(file, zip, plan, visitor);
  EXPECT_EQ(visitor.lines.size(), 4u);
  // The directory, the member's first bytes, read to see what it holds,
  // then the member once.
  EXPECT_LT(file.read, zip.size() + zip.size() / 4);
  ASSERT_EQ(plan.repairs.size(), 1u);
  EXPECT_EQ(plan.repairs[0].patches.size(), 3u);
}

// Past the finds held until the member's end, each is told as it is found:
// every one, in order, and every one repaired.
TEST(ZipSearch, TellsEveryFindPastTheHeldOnes) {
  std::vector<std::uint64_t> offsets;
  for (std::uint64_t at = 7; offsets.size() < MostHeldFinds + 100; at += FragmentLen + 5) {
    offsets.push_back(at);
  }
  const Bytes zip = MakeZip({Member(
      "MANY.EXE", Program(static_cast<std::size_t>(offsets.back() + FragmentLen + 9), offsets))});
  BufferFile file(zip);
  ZipPlan plan;
  testing::RecordMembers visitor;
  SearchAll(file, zip, plan, visitor);
  ASSERT_EQ(visitor.lines.size(), offsets.size() + 1);
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    ASSERT_EQ(visitor.lines[i], "find MANY.EXE " + std::to_string(offsets[i])) << i;
  }
  EXPECT_EQ(visitor.lines.back(), "searched MANY.EXE");
  ASSERT_EQ(plan.repairs.size(), 1u);
  EXPECT_EQ(plan.repairs[0].patches.size(), offsets.size());
}

// A failed read of the archive stops the search with its error.
TEST(ZipSearch, StopsAtAFailedRead) {
  const Bytes zip = MakeZip({Member("GAME.EXE", Program(3000, {100}))});
  Watched file(zip);
  ZipPlan plan;
  ZipFound found = ZipFound::NotZip;
  ASSERT_FALSE(ReadZipDirectory(file, zip.size(), plan.directory, found));
  file.fail = true;
  testing::RecordMembers visitor;
  testing::MemoryScratch scratch;
  EXPECT_EQ(SearchZip(file, plan, visitor, scratch), FileError{5});
  EXPECT_FALSE(plan.Changes());
}

}  // namespace
}  // namespace slowtick
