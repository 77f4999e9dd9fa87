#include "archive/zip_rewrite.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "archive/buffer_file.h"
#include "archive/spill_file.h"
#include "testing/memory_scratch.h"
#include "testing/record_members.h"
#include "testing/zip_builder.h"

namespace slowtick {
namespace {

using testing::Bytes;
using testing::MakeZip;
using testing::Program;
using testing::ZipMember;

ZipMember Member(std::string name, Bytes data, std::uint16_t method = Deflated) {
  return {.name = std::move(name), .data = std::move(data), .method = method};
}

// Tests every archive inside an archive too, and writes each member that
// is no archive into OUT/<n>, its path, the names of the archives it lies
// in and its own joined by '/', in hex on line n of OUT/names.
constexpr std::string_view PythonCheck = R"(
import io, sys, zipfile
out, names = sys.argv[2], []
def walk(data, prefix):
    z = zipfile.ZipFile(io.BytesIO(data))
    bad = z.testzip()
    if bad is not None:
        sys.exit('bad member ' + bad)
    for info in z.infolist():
        if info.is_dir():
            continue
        raw = info.orig_filename.encode('utf-8' if info.flag_bits & 0x800 else 'cp437')
        body = z.read(info)
        if body[:4] == b'PK\x03\x04':
            walk(body, prefix + raw + b'/')
            continue
        open('%s/%d' % (out, len(names)), 'wb').write(body)
        names.append((prefix + raw).hex())
walk(open(sys.argv[1], 'rb').read(), b'')
open(out + '/names', 'w').write('\n'.join(names))
)";

using Members = std::map<std::string, Bytes>;

int Run(const std::string& command) { return testing::RunShell(command); }

/// Every member of the archive `zip`, as Python's zipfile reads it; fails
/// the test where zipfile finds the archive bad. `unzip` gets the status of
/// Info-ZIP's unzip -t: 0, or 1 for a warning.
Members Unzipped(const Bytes& zip, int& unzip) {
  testing::TempDir dir;
  testing::WriteFile(dir / "a.zip", zip);
  std::ofstream(dir / "check.py") << PythonCheck;
  unzip = Run("unzip -tq " + (dir / "a.zip").string());
  const std::string python = "python3 " + (dir / "check.py").string() + " " +
                             (dir / "a.zip").string() + " " + dir.path().string();
  EXPECT_EQ(Run(python), 0) << "zipfile";
  Members members;
  std::ifstream names(dir / "names");
  std::string hex;
  for (int n = 0; std::getline(names, hex); ++n) {
    std::string name;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      name += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    members[name] = testing::ReadFile(dir / std::to_string(n));
  }
  return members;
}

struct Repaired {
  Bytes zip;
  ZipPlan plan;
  /// The scratch files that the search and the rewrite took.
  int scratch_files = 0;
};

/// Searches `zip`, repairing (or with `undo` undoing) every find outside
/// an archive within a member, and writes it anew; the rewrite must pass
/// its own check, and no scratch file may be left after the search or the
/// rewrite.
Repaired Rewrite(const Bytes& zip, bool undo = false) {
  Repaired result;
  BufferFile file(zip);
  ZipFound found = ZipFound::NotZip;
  EXPECT_FALSE(ReadZipDirectory(file, zip.size(), result.plan.directory, found));
  EXPECT_EQ(found, ZipFound::Zip);
  testing::RecordMembers visitor(undo);
  testing::MemoryScratch scratch;
  EXPECT_FALSE(SearchZip(file, result.plan, visitor, scratch));
  EXPECT_EQ(scratch.live, 0);
  BufferFile out;
  const RewriteResult written = RewriteZip(file, result.plan, out, scratch);
  EXPECT_FALSE(written) << written.error.code;
  EXPECT_EQ(written.size, out.bytes().size());
  const RewriteResult checked = CheckRewrite(out, written.size, result.plan);
  EXPECT_FALSE(checked) << checked.error.code;
  EXPECT_EQ(scratch.live, 0);
  result.zip = out.bytes();
  result.scratch_files = scratch.made;
  return result;
}

/// The bytes of each member that the plan leaves, from its local header to
/// the next, and the archive's bytes before the first and after the
/// directory: what a rewrite must copy as it is.
std::vector<Bytes> KeptBytes(const Bytes& zip, const ZipPlan* plan) {
  BufferFile file(zip);
  ZipDirectory d;
  ZipFound found = ZipFound::NotZip;
  EXPECT_FALSE(ReadZipDirectory(file, zip.size(), d, found));
  std::vector<Bytes> kept{Bytes(zip.begin(), zip.begin() + static_cast<std::ptrdiff_t>(d.start))};
  const std::vector<std::uint64_t> limits = MemberLimits(d);
  for (std::size_t i = 0; i < d.entries.size(); ++i) {
    const bool repaired =
        plan != nullptr && std::any_of(plan->repairs.begin(), plan->repairs.end(),
                                       [i](const MemberRepair& r) { return r.entry == i; });
    if (repaired) continue;
    kept.emplace_back(zip.begin() + static_cast<std::ptrdiff_t>(d.entries[i].local),
                      zip.begin() + static_cast<std::ptrdiff_t>(limits[i]));
  }
  // The end record's comment.
  kept.emplace_back(zip.begin() + static_cast<std::ptrdiff_t>(d.end + EndSize), zip.end());
  return kept;
}

struct RewriteCase {
  // cppcheck-suppress unusedStructMember
  const char* name;
  /// Makes the archive in the folder it is given.
  std::function<Bytes(const testing::TempDir&)> make;
  /// Every member's bytes once repaired, by path.
  Members repaired;
  /// unzip -t warns of the archive, repaired or not, since it is behind a
  /// stub that its offsets do not count.
  bool unzip_warns = false;
};

const Bytes Game = Program(3000, {100, 2000});
const Bytes GameRepaired = testing::Repaired(Game, {100, 2000});
const Bytes Readme(400, 'r');

// An archive made by Info-ZIP's zip from GAME.EXE and README.TXT with
// `flags`, then changed by `after` (a shell command run in the folder).
std::function<Bytes(const testing::TempDir&)> InfoZip(const std::string& flags,
                                                      const std::string& after = "") {
  return [flags, after](const testing::TempDir& dir) {
    testing::WriteFile(dir / "GAME.EXE", Game);
    testing::WriteFile(dir / "README.TXT", Readme);
    testing::WriteFile(dir / "STUB.EXE", Program(900, {}, 7));
    const std::string cd = "cd " + dir.path().string() + " && ";
    EXPECT_EQ(Run(cd + "zip -q " + flags), 0) << flags;
    if (!after.empty()) {
      EXPECT_EQ(Run(cd + after), 0) << after;
    }
    return testing::ReadFile(dir / "T.ZIP");
  };
}

std::vector<RewriteCase> Cases() {
  const Members both = {{"GAME.EXE", GameRepaired}, {"README.TXT", Readme}};
  const ZipMember game = Member("GAME.EXE", Game);
  const ZipMember readme = Member("README.TXT", Readme);
  const auto made = [](const std::vector<ZipMember>& members,
                       const testing::ZipOptions& options = {}) {
    return [members, options](const testing::TempDir&) { return MakeZip(members, options); };
  };
  const auto with = [](ZipMember m, const std::function<void(ZipMember&)>& change) {
    change(m);
    return m;
  };
  const std::uint64_t block = BlockSize;
  const Bytes big = testing::Compressible(3 * block, {block - 10, 2 * block - 20});
  const Bytes inner = MakeZip({game, readme});
  // A self-extractor, its program with a find and its archive's member
  // stored, so that the archive repaired is the one made of the repaired
  // bytes.
  Bytes stub = Program(700, {300}, 2);
  testing::Put(stub, 0, {'M', 'Z'});
  const Bytes stub_repaired = testing::Repaired(stub, {300});
  const auto extractor = [](const Bytes& program, const Bytes& member) {
    return MakeZip({Member("GAME.EXE", member, Stored)}, {.prefix = program});
  };
  return {
      {"Stored", made({Member("GAME.EXE", Game, Stored), readme}), both},
      {"Deflated", made({game, readme}), both},
      {"KeepsOtherMembersAroundIt",
       made({readme, game, Member("DATA.BIN", Program(5000, {}, 3))}),
       {{"README.TXT", Readme}, {"GAME.EXE", GameRepaired}, {"DATA.BIN", Program(5000, {}, 3)}}},
      {"AcrossInflatedReads",
       made({Member("BIG.EXE", big)}),
       {{"BIG.EXE", testing::Repaired(big, {block - 10, 2 * block - 20})}}},
      {"Descriptor", made({with(game, [](ZipMember& m) { m.descriptor = true; }), readme}), both},
      {"DescriptorWithoutSignature",
       made({with(game,
                  [](ZipMember& m) {
                    m.descriptor = true;
                    m.descriptor_signature = false;
                  }),
             readme}),
       both},
      {"Zip64",
       made({with(game, [](ZipMember& m) { m.zip64 = true; }), readme}, {.zip64_end = true}), both},
      {"Zip64WithDescriptor",
       made({with(game,
                  [](ZipMember& m) {
                    m.zip64 = true;
                    m.descriptor = true;
                  }),
             readme},
            {.zip64_end = true}),
       both},
      {"CommentsAndExtras",
       made({with(game,
                  [](ZipMember& m) {
                    m.comment = "the game";
                    m.extra = {0x55, 0x54, 5, 0, 1, 1, 2, 3, 4};
                  }),
             readme},
            {.comment = "an archive comment"}),
       both},
      {"StubPutBeforeByCat",
       made({game, readme}, {.prefix = Program(700, {}, 2), .offsets_from_file = false}), both,
       true},
      {"StubWithOffsetsFromFile", made({game, readme}, {.prefix = Program(700, {}, 2)}), both},
      {"ZipInZipStored",
       made({Member("INNER.ZIP", inner, Stored), readme}),
       {{"INNER.ZIP/GAME.EXE", GameRepaired},
        {"INNER.ZIP/README.TXT", Readme},
        {"README.TXT", Readme}}},
      {"ZipInZipDeflated",
       made({Member("INNER.ZIP", inner)}),
       {{"INNER.ZIP/GAME.EXE", GameRepaired}, {"INNER.ZIP/README.TXT", Readme}}},
      {"ThreeLevels",
       made({Member("L2.ZIP", MakeZip({Member("L3.ZIP", inner, Stored)}))}),
       {{"L2.ZIP/L3.ZIP/GAME.EXE", GameRepaired}, {"L2.ZIP/L3.ZIP/README.TXT", Readme}}},
      {"NameNotUtf8", made({Member("SPIEL\x8E.EXE", Game)}), {{"SPIEL\x8E.EXE", GameRepaired}}},
      {"SelfExtractorInside",
       made({Member("SETUP.EXE", extractor(stub, Game)), readme}),
       {{"SETUP.EXE", extractor(stub_repaired, GameRepaired)}, {"README.TXT", Readme}}},
      {"InfoZipStored", InfoZip("-0 T.ZIP GAME.EXE README.TXT"), both},
      {"InfoZipDeflated", InfoZip("-9 T.ZIP GAME.EXE README.TXT"), both},
      {"InfoZipZip64", InfoZip("-fz T.ZIP GAME.EXE README.TXT"), both},
      {"InfoZipStreamed", InfoZip("- GAME.EXE README.TXT > T.ZIP"), both},
      {"InfoZipComment", InfoZip("T.ZIP GAME.EXE README.TXT", "echo note | zip -qz T.ZIP"), both},
      {"InfoZipSelfExtractor",
       InfoZip("S.ZIP GAME.EXE README.TXT", "cat STUB.EXE S.ZIP > T.ZIP && zip -qA T.ZIP"), both},
  };
}

class ZipRewriteTable : public ::testing::TestWithParam<RewriteCase> {};

// The repaired archive tests clean, holds each member repaired, keeps every
// other byte of the archive as it was, and the undo gives every member back.
TEST_P(ZipRewriteTable, RepairsAndUndoes) {
  const RewriteCase& c = GetParam();
  testing::TempDir dir;
  const Bytes zip = c.make(dir);
  ASSERT_FALSE(zip.empty());
  const int expected_status = c.unzip_warns ? 1 : 0;
  int unzip = 0;
  const Members original = Unzipped(zip, unzip);
  ASSERT_EQ(unzip, expected_status);
  const Repaired repaired = Rewrite(zip);
  ASSERT_TRUE(repaired.plan.Changes());
  EXPECT_EQ(Unzipped(repaired.zip, unzip), c.repaired);
  EXPECT_EQ(unzip, expected_status);
  EXPECT_EQ(KeptBytes(repaired.zip, &repaired.plan), KeptBytes(zip, &repaired.plan));

  const Repaired undone = Rewrite(repaired.zip, true);
  EXPECT_EQ(Unzipped(undone.zip, unzip), original);
  EXPECT_EQ(unzip, expected_status);
  // A second repair of the repaired archive has nothing to write.
  EXPECT_FALSE(Rewrite(repaired.zip).plan.Changes());
}

INSTANTIATE_TEST_SUITE_P(Archives, ZipRewriteTable, ::testing::ValuesIn(Cases()),
                         [](const auto& param) { return std::string(param.param.name); });

// An archive inside is held in memory while it is small; a larger one, and
// its rewrite, go into scratch files, at every level, and the repair is
// the same either way.
TEST(ZipRewrite, LargerArchivesInsideGoThroughScratchFiles) {
  const struct {
    const char* title;
    std::size_t data;  // the size of a stored member beside GAME.EXE
    int scratch_files;
  } cases[] = {
      {"held", 1000, 0},
      // For each of the two archives inside, its copy in the search, and in
      // the rewrite its copy and the archive written anew.
      {"spilled", SpillFile::MostHeld, 2 * 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const Bytes data = testing::Filler(c.data, 6);
    const Bytes inner = MakeZip({Member("DATA.BIN", data, Stored), Member("GAME.EXE", Game)});
    const Bytes zip = MakeZip({Member("L2.ZIP", MakeZip({Member("L3.ZIP", inner, Stored)}))});
    const Repaired repaired = Rewrite(zip);
    EXPECT_EQ(repaired.scratch_files, c.scratch_files);
    int unzip = 0;
    EXPECT_EQ(Unzipped(repaired.zip, unzip), (Members{{"L2.ZIP/L3.ZIP/DATA.BIN", data},
                                                      {"L2.ZIP/L3.ZIP/GAME.EXE", GameRepaired}}));
    EXPECT_EQ(unzip, 0);
  }
}

// A member that cannot be repaired beside one that is: copied as it is,
// damage and all.
TEST(ZipRewrite, CopiesLeftMembersAsTheyAre) {
  const ZipMember left[] = {
      {.name = "BADCRC.EXE", .data = Game, .bad_crc = true},
      {.name = "SECRET.EXE", .data = Game, .method = Stored, .flags = FlagEncrypted},
      {.name = "OLD.EXE", .data = Game, .method = 6},
  };
  for (const ZipMember& member : left) {
    const Bytes zip = MakeZip({member, Member("GAME.EXE", Game)});
    const Repaired repaired = Rewrite(zip);
    ASSERT_EQ(repaired.plan.repairs.size(), 1u) << member.name;
    EXPECT_EQ(KeptBytes(repaired.zip, &repaired.plan), KeptBytes(zip, &repaired.plan))
        << member.name;
  }
}

// A write that fails stops the rewrite with the output's error.
TEST(ZipRewrite, StopsAtAFailedWrite) {
  class FullDisk final : public ScanFile {
   public:
    FileError Read(std::span<std::uint8_t>, std::size_t& n) override {
      n = 0;
      return {};
    }
    FileError WriteAt(std::uint64_t offset, std::span<const std::uint8_t> b) override {
      return offset + b.size() > 2000 ? FileError{28} : FileError{};
    }
    FileError ReadAt(std::uint64_t, std::span<std::uint8_t>, std::size_t& n) override {
      n = 0;
      return {};
    }
  };
  const Bytes zip = MakeZip({Member("GAME.EXE", Game)});
  BufferFile file(zip);
  ZipPlan plan;
  ZipFound found = ZipFound::NotZip;
  ASSERT_FALSE(ReadZipDirectory(file, zip.size(), plan.directory, found));
  testing::RecordMembers visitor;
  testing::MemoryScratch scratch;
  ASSERT_FALSE(SearchZip(file, plan, visitor, scratch));
  FullDisk out;
  const RewriteResult result = RewriteZip(file, plan, out, scratch);
  EXPECT_EQ(result.error, FileError{28});
  EXPECT_EQ(result.step, RewriteStep::Writing);
}

// The check finds a rewrite whose repaired member does not inflate to its
// CRC-32.
TEST(ZipRewrite, CheckFindsABadMember) {
  const Bytes zip = MakeZip({Member("GAME.EXE", Game, Stored)});
  Repaired repaired = Rewrite(zip);
  BufferFile file(repaired.zip);
  ZipDirectory d;
  ZipFound found = ZipFound::NotZip;
  ASSERT_FALSE(ReadZipDirectory(file, repaired.zip.size(), d, found));
  // One byte of the stored member's data.
  file.bytes()[static_cast<std::size_t>(d.entries[0].local) + LocalHeaderSize + 8 + 500] ^= 1;
  const RewriteResult checked = CheckRewrite(file, file.bytes().size(), repaired.plan);
  EXPECT_EQ(checked.error, RewriteWrong);
}

}  // namespace
}  // namespace slowtick
