// The dialogue over ZipArchives: a file is opened as an archive at the
// plain pass's first find or after the pass, and only where its tail may
// hold an end record, with the same report and the same file as an archive
// opened before the pass would give; a self-extractor's program is
// repaired in place only where the archive is not written anew.
#include "archive/zip_archives.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "archive/buffer_file.h"
#include "engine/dialogue.h"
#include "engine/text_report.h"
#include "engine/window_scan.h"
#include "testing/memory_scratch.h"
#include "testing/record_lines.h"
#include "testing/zip_builder.h"
#include "unpack/memory_file.h"

namespace slowtick {
namespace {

using testing::Bytes;
using testing::MakeZip;
using testing::Program;
using testing::ZipMember;

/// A file in memory that knows its size where `sized`, as a file on disk
/// does, counts the reads and writes at offsets, and takes the rewritten
/// archive's bytes in its place.
class HeldFile final : public RepairFile {
 public:
  HeldFile(Bytes bytes, bool sized) : file_(std::move(bytes)), sized_(sized) {}

  FileError Open(std::string_view name, OpenFor mode) override { return file_.Open(name, mode); }
  FileError Read(std::span<std::uint8_t> buffer, std::size_t& count) override {
    return file_.Read(buffer, count);
  }
  FileError WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    ++writes_at;
    return file_.WriteAt(offset, bytes);
  }
  FileError ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                   std::size_t& count) override {
    ++reads_at;
    return file_.ReadAt(offset, buffer, count);
  }
  bool KnownSize(FileOffset& size) override {
    size = file_.bytes().size();
    return sized_;
  }
  FileError Close() override { return file_.Close(); }
  std::string_view Reason(FileError error) override { return file_.Reason(error); }

  void Replace(Bytes bytes) { file_ = MemoryFile(std::move(bytes)); }
  const Bytes& bytes() const { return file_.bytes(); }

  int reads_at = 0;
  int writes_at = 0;
  int replaced = 0;

 private:
  MemoryFile file_;
  bool sized_;
};

/// Puts the new archive in place of the file at once.
class HeldReplacer final : public ArchiveReplacer {
 public:
  explicit HeldReplacer(HeldFile& file) : file_(file) {}

  ReplaceReport Replace(std::string_view, ArchiveContents& contents) override {
    BufferFile out;
    const RewriteResult written = contents.Write(out);
    EXPECT_FALSE(written);
    EXPECT_FALSE(contents.Check(out, written.size));
    file_.Replace(out.bytes());
    ++file_.replaced;
    return {};
  }
  std::string_view Reason(FileError) override { return "no reason"; }

 private:
  HeldFile& file_;
};

// Blocks of this size through the thread's window, so that a find comes
// before the pass has read the file's tail.
constexpr std::size_t SmallBlock = 4096;
alignas(WindowLead) std::array<std::uint8_t, WindowLead + SmallBlock> SmallWindow;

/// How a run's changes reach the file.
enum class Written { Nothing, InPlace, Anew };

struct Outcome {
  std::vector<std::string> lines;
  Bytes bytes;
  int reads_at = 0;
  Written written = Written::Nothing;
};

Outcome Sweep(const Bytes& bytes, bool sized, bool small_blocks, SweepModes modes = {}) {
  HeldFile file(bytes, sized);
  HeldReplacer replacer(file);
  testing::MemoryScratch scratch;
  ZipArchives archives(replacer, scratch);
  testing::RecordLines lines;
  HostedTextReport report(lines);
  if (small_blocks) UseThreadWindow(SmallWindow);
  (void)SweepFile("T.EXE", file, report, modes, nullptr, archives);
  UseThreadWindow({});
  // Both would leave a third file between the two writes.
  EXPECT_FALSE(file.writes_at > 0 && file.replaced > 0);
  const Written written = file.replaced > 0    ? Written::Anew
                          : file.writes_at > 0 ? Written::InPlace
                                               : Written::Nothing;
  return {lines.lines, file.bytes(), file.reads_at, written};
}

/// Stored, so that the plain pass sees the member's finds too, or
/// deflated, so that it sees none.
ZipMember Game(const Bytes& data, std::uint16_t method = Stored) {
  return {.name = "GAME.EXE", .data = data, .method = method};
}

struct LazyCase {
  // cppcheck-suppress unusedStructMember
  const char* name;
  Bytes bytes;
  /// The repair's lines between "Searching T.EXE" and "Done.", and the
  /// file after it.
  std::vector<std::string> lines;
  Bytes repaired;
  /// The second run's lines, over the repaired file, which it leaves.
  std::vector<std::string> again;
  /// Whether a run over the file, its size known, reads at offsets: not
  /// where the file has no find and its tail no end record's signature.
  bool reads_at;
  /// How the repair and its undo reach the file.
  Written written;
  /// Where the file holds copies repaired before the run, the undo's file
  /// and how the undo reaches it; otherwise the undo gives `bytes` back.
  std::optional<Bytes> undone{};
  Written undo_written = Written::Nothing;
};

std::vector<LazyCase> Cases() {
  const Bytes game = Program(3000, {100, 2000});
  const Bytes game_repaired = testing::Repaired(game, {100, 2000});
  const std::vector<std::string> member_finds = {"Code fragment found in GAME.EXE at offset 100",
                                                 "Code fragment found in GAME.EXE at offset 2000"};
  const std::vector<std::string> member_repaired = {"Already repaired in GAME.EXE at offset 100",
                                                    "Already repaired in GAME.EXE at offset 2000",
                                                    "No code fragments found in this file"};
  const std::vector<std::string> nothing = {"No code fragments found in this file"};

  // The end record's signature two bytes before a block ends, in an
  // archive whose member deflates to bytes with no find, so that the
  // signature alone decides: a stub moves the archive to put it there.
  const Bytes packed = testing::Compressible(3000, {100, 2000});
  const std::size_t plain_end = MakeZip({Game(packed, Deflated)}).size() - EndSize;
  const std::size_t lead = 3 * SmallBlock - 2 - plain_end;
  const auto across = [&](const Bytes& member) {
    return MakeZip({Game(member, Deflated)}, {.prefix = testing::Filler(lead, 4)});
  };

  // A comment as long as one can be, which puts the end record at the
  // first place where one may begin.
  const std::string comment(0xFFFF, 'c');
  const auto commented = [&](const Bytes& member) {
    return MakeZip({Game(member)}, {.comment = comment});
  };

  // A self-extractor whose stub holds a find, in its first block.
  const Bytes stub = Program(5000, {100}, 9);
  const Bytes stub_repaired = testing::Repaired(stub, {100});
  const auto extractor = [&](const Bytes& prefix, const Bytes& member) {
    return MakeZip({Game(member)}, {.prefix = prefix});
  };

  // The signature in the tail of a file that is no archive, a find before
  // it and one after it.
  Bytes signed_tail = Program(20000, {500, 19000});
  testing::Put(signed_tail, 19500, {'P', 'K', 5, 6});

  Bytes plain = Program(20000, {500, 19900});
  const Bytes readme(3000, 'r');
  return {
      {"NoFindNoArchive", testing::Filler(20000, 3), nothing, testing::Filler(20000, 3), nothing,
       false, Written::Nothing},
      {"ShorterThanAnEndRecord", testing::Filler(21, 3), nothing, testing::Filler(21, 3), nothing,
       false, Written::Nothing},
      {"EndSignatureInAFileThatIsNoArchive",
       signed_tail,
       {"Code fragment found at offset 500", "Code fragment found at offset 19000"},
       testing::Repaired(signed_tail, {500, 19000}),
       {"Already repaired at offset 500", "Already repaired at offset 19000", nothing[0]},
       true,
       Written::InPlace},
      {"FindsBeforeTheTailIsRead",
       plain,
       {"Code fragment found at offset 500", "Code fragment found at offset 19900"},
       testing::Repaired(plain, {500, 19900}),
       {"Already repaired at offset 500", "Already repaired at offset 19900", nothing[0]},
       true,
       Written::InPlace},
      {"ArchiveWithoutFind", MakeZip({Game(readme)}), nothing, MakeZip({Game(readme)}), nothing,
       true, Written::Nothing},
      {"EndRecordAcrossBlocks", across(packed), member_finds,
       across(testing::Repaired(packed, {100, 2000})), member_repaired, true, Written::Anew},
      {"LongestComment", commented(game), member_finds, commented(game_repaired), member_repaired,
       true, Written::Anew},
      // The program's repair goes into the new archive with the member's.
      {"SelfExtractor",
       extractor(stub, game),
       {"Code fragment found at offset 100", member_finds[0], member_finds[1]},
       extractor(stub_repaired, game_repaired),
       {"Already repaired at offset 100", member_repaired[0], member_repaired[1], nothing[0]},
       true,
       Written::Anew},
      // With nothing to change in the members, in place, as in any file.
      {"SelfExtractorWithMembersRepaired",
       extractor(stub, game_repaired),
       {"Code fragment found at offset 100", member_repaired[0], member_repaired[1]},
       extractor(stub_repaired, game_repaired),
       {"Already repaired at offset 100", member_repaired[0], member_repaired[1], nothing[0]},
       true,
       Written::InPlace,
       extractor(stub, game),
       Written::Anew},
      {"SelfExtractorWithMembersWithoutFind",
       extractor(stub, readme),
       {"Code fragment found at offset 100"},
       extractor(stub_repaired, readme),
       {"Already repaired at offset 100", nothing[0]},
       true,
       Written::InPlace},
  };
}

class LazyArchive : public ::testing::TestWithParam<LazyCase> {};

// However the pass's blocks fall and whether the size is known, each file
// gets the same report and the same bytes, written the same way, and the
// undo gives the file back; a file that is no archive and has no find is
// not read again.
TEST_P(LazyArchive, SameReportAndFile) {
  const LazyCase& c = GetParam();
  std::vector<std::string> lines = {"Searching T.EXE"};
  lines.insert(lines.end(), c.lines.begin(), c.lines.end());
  lines.insert(lines.end(), {"Done.", ""});
  std::vector<std::string> again = {"Searching T.EXE"};
  again.insert(again.end(), c.again.begin(), c.again.end());
  again.insert(again.end(), {"Done.", ""});
  for (const bool sized : {true, false}) {
    for (const bool small_blocks : {false, true}) {
      const std::string how = std::string(sized ? "size known" : "size not known") +
                              (small_blocks ? ", small blocks" : "");
      const Outcome repair = Sweep(c.bytes, sized, small_blocks);
      EXPECT_EQ(repair.lines, lines) << how;
      EXPECT_EQ(repair.bytes, c.repaired) << how;
      EXPECT_EQ(repair.written, c.written) << how;
      if (sized) {
        EXPECT_EQ(repair.reads_at > 0, c.reads_at) << how;
      }
      const Outcome second = Sweep(c.repaired, sized, small_blocks);
      EXPECT_EQ(second.lines, again) << how;
      EXPECT_EQ(second.bytes, c.repaired) << how;
      EXPECT_EQ(second.written, Written::Nothing) << how;
      const Outcome undo = Sweep(c.repaired, sized, small_blocks, {.undo = true});
      EXPECT_EQ(undo.bytes, c.undone.value_or(c.bytes)) << how;
      EXPECT_EQ(undo.written, c.undone ? c.undo_written : c.written) << how;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, LazyArchive, ::testing::ValuesIn(Cases()),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace slowtick
