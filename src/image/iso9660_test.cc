/*
 * Checks what ReadIsoVolume makes of whole images held in memory, plain or wrapped in raw CD
 * sectors. The images come from xorriso, run on a temporary tree, or from Volume, which lays
 * descriptors and folders at fixed block numbers. Volume's helpers write the field offsets as
 * plain numbers instead of sharing constants with the reader, so a wrong offset in the reader
 * shows up as a mismatch. Read puts a BufferFile and an IsoFileBlocks under the reader, and
 * FailingFile wraps the BufferFile where a read has to fail. The tests that need xorriso are
 * skipped without it; the hand-made volumes need no tool.
 */
#include "image/iso9660.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "archive/buffer_file.h"
#include "testing/raw_cd.h"
#include "testing/test_files.h"

namespace slowtick {
namespace {

using testing::Bytes;

// A file in memory whose reads of the byte at `fail` fail.
class FailingFile final : public ScanFile {
 public:
  // `fail` is an offset in the file, not in the volume: for a raw image it must be counted in
  // sectors of CdSectorSize bytes.
  FailingFile(const Bytes& bytes, std::uint64_t fail) : file_(bytes), fail_(fail) {}

  // Passed through without a failure, as is WriteAt: IsoFileBlocks reads through ReadAt alone.
  FileError Read(std::span<std::uint8_t> buffer, std::size_t& count) override {
    return file_.Read(buffer, count);
  }
  FileError WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    return file_.WriteAt(offset, bytes);
  }
  FileError ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                   std::size_t& count) override {
    // True where `fail_` lies in [offset, offset + buffer.size()). Subtracting after the first
    // test avoids a sum that could overflow. With `fail_` 32868, a read of 2048 bytes at 32768
    // fails, since 100 < 2048; the one at 34816 does not.
    if (offset <= fail_ && fail_ - offset < buffer.size()) return FileError{5};
    return file_.ReadAt(offset, buffer, count);
  }

 private:
  BufferFile file_;
  std::uint64_t fail_;
};

// Reads the volume of the plain ISO or raw CD image `image`.
IsoFound Read(const Bytes& image, bool raw, IsoVolume& volume) {
  BufferFile file(image);
  IsoFileBlocks blocks(file, raw);
  IsoFound found = IsoFound::NotIso;
  // A FileError tests true when a read failed, so this keeps a failed read apart from a volume
  // that was read and found Damaged, which returns no error.
  EXPECT_FALSE(ReadIsoVolume(blocks, volume, found));
  return found;
}

// The bytes of `file` as its extents give them.
Bytes Contents(const Bytes& iso, const IsoFile& file) {
  Bytes bytes;
  for (const IsoExtent& extent : file.extents) {
    // Block numbers are those of the volume, so `iso` must be the plain image even where the files
    // were listed from a raw one.
    const std::uint64_t at = std::uint64_t{extent.block} * IsoBlockSize;
    // Checked before the iterators are formed, since one past the vector's end would be undefined
    // behaviour. The failure is recorded and the bytes gathered so far are returned.
    if (at + extent.size > iso.size()) {
      ADD_FAILURE() << file.path << " leaves the image";
      return bytes;
    }
    bytes.insert(bytes.end(), iso.begin() + static_cast<std::ptrdiff_t>(at),
                 iso.begin() + static_cast<std::ptrdiff_t>(at + extent.size));
  }
  return bytes;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Makes the files `tree` (path, bytes) in a folder and a volume of them
// with xorriso's mkisofs `flags`, the names taken as UTF-8 whatever the
// locale.
Bytes Xorriso(const std::map<std::string, Bytes>& tree, const std::string& flags) {
  const testing::TempDir dir;
  for (const auto& [path, bytes] : tree) {
    // The parents must exist before the file is written, and xorriso then records them as the
    // volume's folders.
    std::filesystem::create_directories((dir / "tree" / path).parent_path());
    testing::WriteFile(dir / "tree" / path, bytes);
  }
  const std::string command = std::string(SLOWTICK_XORRISO) +
                              " -as mkisofs -quiet -no-pad -input-charset UTF-8 " + flags + " -o " +
                              (dir / "v.iso").string() + " " + (dir / "tree").string();
  EXPECT_EQ(testing::RunShell(command), 0) << command;
  return testing::ReadFile(dir / "v.iso");
}

// Sorts the files by path, so a comparison through it does not depend on the order of the walk.
// The map would hide a path listed twice, hence the check of what emplace returns.
std::map<std::string, IsoFile> ByPath(const IsoVolume& volume) {
  std::map<std::string, IsoFile> files;
  for (const IsoFile& file : volume.files) {
    EXPECT_TRUE(files.emplace(file.path, file).second) << file.path << " twice";
  }
  return files;
}

// 72 characters, so it needs -joliet-long beside -J. The two escaped characters take two and three
// bytes in UTF-8, and both come back from UCS-2 through the matching branches of the reader's
// AppendUtf8.
const std::string LongName =
    "A name for Joliet that runs past sixty-four characters, with \xC3\x9C and \xE6\x97\xA5.txt";

struct ReadCase {
  // cppcheck-suppress unusedStructMember
  const char* name;
  std::string flags;
  // The expected IsoVolume::joliet; it has to agree with whether `flags` asks for a Joliet tree by
  // -J.
  bool joliet;
  /// The paths the reader should give, by the tree's path.
  std::map<std::string, std::string> paths;
  // Applied to xorriso's plain output. The test takes a result that differs from its input as a
  // raw CD image, so a function here must either return the same bytes or wrap them in sectors.
  std::function<Bytes(const Bytes&)> blocks;  // the image the volume is read from
};

class XorrisoVolumes : public ::testing::TestWithParam<ReadCase> {};

TEST_P(XorrisoVolumes, EveryFileByItsNameAndBytes) {
  if (std::string(SLOWTICK_XORRISO).empty()) GTEST_SKIP() << "xorriso not found";
  const ReadCase& c = GetParam();
  // Sizes that meet the edges of a block: 5000 bytes end inside a third block, 4097 put a single
  // byte into a third one, and the empty file must come back with no extents.
  const std::map<std::string, Bytes> tree = {
      {"README", Text("read me\n")},
      {"GAME.EXE", testing::Filler(5000)},
      {"DIR/EMPTY.DAT", {}},
      {"DIR/SUB/DEEPER/DATA.BIN", testing::Filler(4097, 2)},
      {"DIR/SUB/DEEPER/" + LongName, Text("deep\n")},
  };
  std::map<std::string, Bytes> shown;
  for (const auto& [path, bytes] : tree) {
    // A path that the case does not rename is expected unchanged, so Joliet cases can leave
    // `paths` empty.
    const auto it = c.paths.find(path);
    shown[it == c.paths.end() ? path : it->second] = bytes;
  }
  const Bytes iso = Xorriso(tree, c.flags);
  const Bytes image = c.blocks(iso);
  IsoVolume volume;
  // `image != iso` is the raw flag: Plain returns equal bytes, RawCd does not.
  ASSERT_EQ(Read(image, image != iso, volume), IsoFound::Iso);
  EXPECT_EQ(volume.joliet, c.joliet);
  // Counted from the plain image in the raw cases too, as a raw sector carries one block of the
  // volume.
  EXPECT_EQ(volume.blocks, iso.size() / IsoBlockSize);
  const std::map<std::string, IsoFile> files = ByPath(volume);
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const auto& [path, file] : files) paths.push_back(path);
  std::vector<std::string> expected;
  expected.reserve(shown.size());
  for (const auto& [path, bytes] : shown) expected.push_back(path);
  // Fatal on a mismatch, so that files.at() below finds each path and cannot throw.
  ASSERT_EQ(paths, expected);
  for (const auto& [path, bytes] : shown) {
    EXPECT_EQ(Contents(iso, files.at(path)), bytes) << path;
  }
}

const auto Plain = [](const Bytes& iso) { return iso; };

INSTANTIATE_TEST_SUITE_P(
    Volumes, XorrisoVolumes,
    ::testing::Values(
        ReadCase{"Joliet", "-J -joliet-long", true, {}, Plain},
        ReadCase{"JolietOnRawMode1",
                 "-J -joliet-long",
                 true,
                 {},
                 [](const Bytes& iso) { return testing::RawCd(iso, testing::RawMode::Mode1); }},
        ReadCase{
            "JolietOnRawMode2Form1",
            "-J -joliet-long",
            true,
            {},
            [](const Bytes& iso) { return testing::RawCd(iso, testing::RawMode::Mode2Form1); }},
        // The primary descriptor's names, as xorriso fits the long one into
        // the 31 characters of ISO level 2; README is recorded "README.;1".
        ReadCase{"Primary",
                 "-iso-level 2",
                 false,
                 {{"DIR/SUB/DEEPER/" + LongName, "DIR/SUB/DEEPER/A_NAME_FOR_JOLIET_THAT_RUNS.TXT"}},
                 Plain}),
    [](const auto& param) { return std::string(param.param.name); });

// A file of more than 4 GiB, which takes two extents; xorriso's output is
// cut after its folders, before the file's data.
TEST(Iso9660, FileOfTwoExtents) {
  if (std::string(SLOWTICK_XORRISO).empty()) GTEST_SKIP() << "xorriso not found";
  const testing::TempDir dir;
  std::filesystem::create_directories(dir / "tree/DIR");
  // A record's length field has 32 bits, so 4 GiB + 5000 bytes cannot fit in one extent.
  const std::uint64_t size = (std::uint64_t{4} << 30) + 5000;
  testing::WriteFile(dir / "tree/DIR/BIG.BIN", {});
  // Grows the empty file to its full size without holding 4 GiB in memory.
  std::filesystem::resize_file(dir / "tree/DIR/BIG.BIN", size);
  const std::string command =
      std::string(SLOWTICK_XORRISO) + " -as mkisofs -quiet -J -iso-level 3 -o - " +
      (dir / "tree").string() + " | head -c 1048576 > " + (dir / "v.iso").string();
  (void)testing::RunShell(command);
  const Bytes iso = testing::ReadFile(dir / "v.iso");
  // Stands in for the command's status, which is discarded: a tool that failed early would leave
  // fewer than these 512 blocks.
  ASSERT_EQ(iso.size(), 1048576u) << command;
  IsoVolume volume;
  // The cut image still reads as Iso because extents are checked against the block count in the
  // primary descriptor, not against the image's length, and file data is never read.
  ASSERT_EQ(Read(iso, false, volume), IsoFound::Iso);
  ASSERT_EQ(volume.files.size(), 1u);
  const IsoFile& file = volume.files[0];
  EXPECT_EQ(file.path, "DIR/BIG.BIN");
  ASSERT_EQ(file.extents.size(), 2u);
  // The largest multiple of 2048 below 4 GiB. The second extent holds the other 7048 bytes and
  // starts 2097151 blocks later, directly after the first.
  EXPECT_EQ(file.extents[0].size, 0xFFFFF800u);
  EXPECT_EQ(file.extents[1].size, size - 0xFFFFF800u);
  EXPECT_EQ(file.extents[1].block, file.extents[0].block + 0xFFFFF800u / IsoBlockSize);
}

// Volumes made by hand, for records that no tool writes: the primary
// descriptor at block 16, a Joliet one at 17 where asked, the terminator
// after them, the root folder at block 20 (Joliet's at 19), its folders
// from 21 on, all in a volume of 128 blocks.
constexpr std::uint32_t RootBlock = 20;
// The one block between the last possible terminator, at 18, and the primary's root at 20, so a
// Joliet root must fit in 2048 bytes.
constexpr std::uint32_t JolietRoot = 19;
// The bound that the reader's Within checks against: a file of 4096 bytes at block 127 needs block
// 128 and is refused.
constexpr std::uint32_t VolumeBlocks = 128;

// One directory record before it is encoded. The cases initialise it by position, so the order of
// the fields matters.
struct Rec {
  Bytes id;
  std::uint32_t block = 0;
  std::uint32_t size = 0;
  std::uint8_t flags = 0;
  std::uint8_t attributes = 0;
  std::uint8_t unit = 0;
  std::uint8_t gap = 0;
  // Leaves the rest of the current block zero, which the reader must take as padding and not as
  // the folder's end.
  bool next_block = false;  // begins in the folder's next block
};

// Written into the flags byte at offset 25 of a record; `More` says that another extent of the
// same file follows.
constexpr std::uint8_t Dir = 0x02;
constexpr std::uint8_t More = 0x80;

// Writes `v` little-endian and then big-endian, 8 bytes in all: 2048 gives 00 08 00 00 00 00 08
// 00. The reader takes the first half.
void Both32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) {
    b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    b[at + 7 - i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

// Encodes a record, padded to an even length: a name of 10 bytes gives 33 + 10 + 1 = 44, one of a
// single byte gives 34. The length must fit the one byte at offset 0, so an id may have at most
// 221 bytes; 222 would make 256, stored as 0.
Bytes Record(const Rec& r) {
  Bytes b(33 + r.id.size() + (r.id.size() % 2 == 0 ? 1 : 0), 0);
  b[0] = static_cast<std::uint8_t>(b.size());
  b[1] = r.attributes;
  Both32(b, 2, r.block);
  Both32(b, 10, r.size);
  b[25] = r.flags;
  b[26] = r.unit;
  b[27] = r.gap;
  b[28] = b[31] = 1;
  b[32] = static_cast<std::uint8_t>(r.id.size());
  std::copy(r.id.begin(), r.id.end(), b.begin() + 33);
  return b;
}

Rec File(const std::string& name, std::uint32_t block, std::uint32_t size) {
  return {Text(name), block, size};
}

// A record for a folder of one block. Its contents are put separately by PutFolder; a block left
// all zeros reads as an empty folder.
Rec Folder(const std::string& name, std::uint32_t block) {
  return {Text(name), block, IsoBlockSize, Dir};
}

// High byte first, as Joliet stores it. A character beyond U+FFFF is already two units in the
// u16string and is written as that pair.
Bytes Ucs2(const std::u16string& name) {
  Bytes b;
  for (const char16_t c : name) {
    b.push_back(static_cast<std::uint8_t>(c >> 8));
    b.push_back(static_cast<std::uint8_t>(c));
  }
  return b;
}

// Puts the folder of `records` at `block`, its own and its parent's first;
// returns its size.
std::uint32_t PutFolder(Bytes& v, std::uint32_t block, std::uint32_t parent,
                        const std::vector<Rec>& records) {
  // These two take 34 bytes each, so the first of `records` begins at 68. They give a size of one
  // block even for a longer folder, which does no harm: the reader passes over them and takes the
  // size from the descriptor or the parent's record.
  std::vector<Rec> all = {{{0}, block, IsoBlockSize, Dir}, {{1}, parent, IsoBlockSize, Dir}};
  all.insert(all.end(), records.begin(), records.end());
  std::size_t pos = 0;
  for (const Rec& r : all) {
    const Bytes bytes = Record(r);
    // A record may not cross a block. After 112 bytes, one marked `next_block` goes to 2048, and
    // the bytes between stay zero.
    if (r.next_block || pos % IsoBlockSize + bytes.size() > IsoBlockSize) {
      pos = (pos / IsoBlockSize + 1) * IsoBlockSize;
    }
    std::copy(bytes.begin(), bytes.end(),
              v.begin() + static_cast<std::ptrdiff_t>(block * IsoBlockSize + pos));
    pos += bytes.size();
  }
  // Rounded up to whole blocks: records that end at 2092 give 4096. A folder of two blocks also
  // covers the block after `block`, so nothing else may be put there.
  return static_cast<std::uint32_t>((pos + IsoBlockSize - 1) / IsoBlockSize * IsoBlockSize);
}

void PutDescriptor(Bytes& v, std::uint32_t block, std::uint8_t type, std::uint32_t root,
                   std::uint32_t root_size, bool joliet) {
  const std::size_t at = block * IsoBlockSize;
  v[at] = type;
  std::copy_n("CD001", 5, v.begin() + static_cast<std::ptrdiff_t>(at + 1));
  v[at + 6] = 1;
  // The reader stops at the terminator once it has matched "CD001", so the other fields can stay
  // zero.
  if (type == 255) return;
  Both32(v, at + 80, VolumeBlocks);
  v[at + 128] = 0x00;
  v[at + 129] = 0x08;
  v[at + 131] = 0x08;
  // One of the three escape sequences that the reader takes as Joliet; without it a supplementary
  // descriptor is passed over.
  if (joliet) std::copy_n("%/E", 3, v.begin() + static_cast<std::ptrdiff_t>(at + 88));
  const Bytes record = Record({{0}, root, root_size, Dir});
  std::copy(record.begin(), record.end(), v.begin() + static_cast<std::ptrdiff_t>(at + 156));
}

// A volume whose root holds `root` and whose other folders `more` puts;
// with Joliet's tree of `joliet` where that is not empty.
Bytes Volume(const std::vector<Rec>& root, const std::function<void(Bytes&)>& more = {},
             const std::vector<Rec>& joliet = {}) {
  Bytes v(VolumeBlocks * IsoBlockSize, 0);
  PutDescriptor(v, 16, 1, RootBlock, PutFolder(v, RootBlock, RootBlock, root), false);
  // The descriptors must follow each other without a gap, as the reader stops at the first block
  // without "CD001": the terminator goes to 17, or to 18 after a Joliet descriptor.
  std::uint32_t next = 17;
  if (!joliet.empty()) {
    PutDescriptor(v, next++, 2, JolietRoot, PutFolder(v, JolietRoot, JolietRoot, joliet), true);
  }
  PutDescriptor(v, next, 255, 0, 0, false);
  // Runs last, so it can overwrite whatever was put before. The test is needed because calling an
  // empty std::function throws.
  if (more) more(v);
  return v;
}

using Files = std::vector<std::pair<std::string, std::vector<IsoExtent>>>;

// `make` builds the image only when the case runs, so the 256 KiB volumes are not all held at
// once. `files` is in the order of the walk, and empty where `found` is not Iso.
struct HandCase {
  const char* name;
  std::function<Bytes()> make;
  IsoFound found;
  Files files;
};

// A chain of `depth` folders below the root, a file in the deepest.
Bytes Chain(std::size_t depth) {
  // With depth 3, block 20 holds D at 21, 21 holds D at 22, 22 holds D at 23, and 23 holds the
  // file. `depth` must be at least 1, or the file's folder would overwrite the root. The root has
  // depth 0 and the reader refuses a folder at depth IsoMaxDepth (64), so a chain of 63 is read
  // and one of 64 is Damaged.
  return Volume({Folder("D", 21)}, [depth](Bytes& v) {
    for (std::uint32_t d = 0; d + 1 < depth; ++d)
      PutFolder(v, 21 + d, 20 + d, {Folder("D", 22 + d)});
    PutFolder(v, static_cast<std::uint32_t>(20 + depth), static_cast<std::uint32_t>(19 + depth),
              {File("F;1", 100, 1)});
  });
}

// The path expected for Chain: the reader drops the ";1" that the record carries.
std::string ChainPath(std::size_t depth) {
  std::string path;
  for (std::size_t d = 0; d < depth; ++d) path += "D/";
  return path + "F";
}

std::vector<HandCase> HandCases() {
  // The lambdas capture copies, since they run after HandCases has returned and its locals are
  // gone.
  const auto with = [](const std::vector<Rec>& root, const std::function<void(Bytes&)>& more = {}) {
    return [root, more] { return Volume(root, more); };
  };
  // For edits that break a finished volume. A root size changed to 100, for example, leaves 32
  // bytes from offset 68, too few for the record of 44 bytes there.
  const auto changed = [](const std::vector<Rec>& root, const std::function<void(Bytes&)>& change) {
    return [root, change] {
      Bytes v = Volume(root);
      change(v);
      return v;
    };
  };
  // The third record of the root, after its own and its parent's.
  constexpr std::size_t Third = RootBlock * IsoBlockSize + 68;
  const IsoFound Iso = IsoFound::Iso;
  const IsoFound Damaged = IsoFound::Damaged;
  // Alone it leaves the reader waiting for the next extent, which is Damaged at the folder's end;
  // with a second record of the same name the two become one file.
  Rec game_first = File("GAME.EXE;1", 30, 4096);
  game_first.flags = More;
  // The reader skips a record with this flag, so the next one of the same name is listed as the
  // file.
  Rec associated = File("GAME.EXE;1", 40, 10);
  associated.flags = 0x04;
  // 6139 bytes in units of one block with gaps of two: 2048 at block 30, 2048 at 33 and the last
  // 2043 at 36.
  Rec interleaved = File("SLICED;1", 30, 3 * 2048 - 5);
  interleaved.unit = 1;
  interleaved.gap = 2;
  // Copied while `interleaved` is complete; with the unit at 0 and the gap still 2 the reader
  // refuses the record.
  Rec gap_only = interleaved;
  gap_only.unit = 0;
  // The data starts after the attribute blocks, so the file is expected at 30 + 2 = 32.
  Rec attributes = File("ATTR.TXT;1", 30, 100);
  attributes.attributes = 2;
  Rec second_block = File("LATER.TXT;1", 31, 1);
  second_block.next_block = true;
  return {
      {"OneFile", with({File("FILE.TXT;1", 30, 100)}), Iso, {{"FILE.TXT", {{30, 100}}}}},
      {"NoVersionNorExtension",
       with({File("README.", 30, 1), File("A;B", 31, 1)}),
       Iso,
       {{"README", {{30, 1}}}, {"A;B", {{31, 1}}}}},
      {"NameOfAVersionOnly", with({File(";1", 30, 1)}), Iso, {{";1", {{30, 1}}}}},
      {"JolietNameOfOneByte",
       [] {
         // Joliet names are read in units of two bytes, so an id of one byte holds none and gives
         // an empty name, which is refused.
         return Volume({File("P;1", 30, 1)}, {}, {{{'A'}, 30, 1}});
       },
       Damaged,
       {}},
      {"EmptyFile", with({File("EMPTY;1", 30, 0)}), Iso, {{"EMPTY", {}}}},
      {"ExtendedAttributeRecordBefore", with({attributes}), Iso, {{"ATTR.TXT", {{32, 100}}}}},
      {"Interleaved", with({interleaved}), Iso, {{"SLICED", {{30, 2048}, {33, 2048}, {36, 2043}}}}},
      {"MultiExtent",
       with({game_first, File("GAME.EXE;1", 40, 10)}),
       Iso,
       {{"GAME.EXE", {{30, 4096}, {40, 10}}}}},
      {"AssociatedFileLeftOut",
       with({associated, File("GAME.EXE;1", 41, 10)}),
       Iso,
       {{"GAME.EXE", {{41, 10}}}}},
      {"RecordsAfterPadding",
       with({File("FIRST.TXT;1", 30, 1), second_block}),
       Iso,
       {{"FIRST.TXT", {{30, 1}}}, {"LATER.TXT", {{31, 1}}}}},
      {"NestedFolders",
       with({Folder("SUB", 21), File("TOP;1", 30, 1)},
            [](Bytes& v) {
              // The root records SUB before TOP, yet TOP is expected first: the reader lists a
              // folder's files as it reads the records and visits the folders inside afterwards.
              PutFolder(v, 21, 20, {Folder("DEEP", 22)});
              PutFolder(v, 22, 21, {File("LOW.TXT;1", 31, 2)});
            }),
       Iso,
       {{"TOP", {{30, 1}}}, {"SUB/DEEP/LOW.TXT", {{31, 2}}}}},
      {"JolietNames",
       [] {
         // PRIMARY must not appear, as the Joliet tree is read in place of the primary's. The
         // names try a '/', a surrogate pair and a lone low surrogate: the pair D83D DE00 becomes
         // U+1F600, the other two U+FFFD.
         return Volume({File("PRIMARY;1", 30, 1)}, {},
                       {{Ucs2(u"\u00C4/b"), 30, 1},
                        {Ucs2(u"\U0001F600 x.txt;1"), 31, 1},
                        {Ucs2(u"\xDC00!"), 32, 1}});
       },
       Iso,
       {{"\xC3\x84\xEF\xBF\xBD"
         "b",
         {{30, 1}}},
        {"\xF0\x9F\x98\x80 x.txt", {{31, 1}}},
        {"\xEF\xBF\xBD!", {{32, 1}}}}},
      {"FoldersAsDeepAsAllowed",
       [] { return Chain(IsoMaxDepth - 1); },
       Iso,
       {{ChainPath(IsoMaxDepth - 1), {{100, 1}}}}},
      {"FoldersTooDeep", [] { return Chain(IsoMaxDepth); }, Damaged, {}},
      {"RecordLeavesTheFolder",
       changed({File("FILE.TXT;1", 30, 100)},
               [](Bytes& v) { Both32(v, 16 * IsoBlockSize + 156 + 10, 100); }),
       Damaged,
       {}},
      // Records up to 8 bytes before the block's end, and one that would
      // need 34 there.
      {"RecordLeavesItsBlock",
       [] {
         // Fills the block to 2040 bytes: 2 * 34 for the folder's own records, 7 * 254, then 194.
         // The length of 34 set at 2040 exceeds the 8 bytes left.
         std::vector<Rec> records(7, File(std::string(221, 'A'), 30, 0));
         records.push_back(File(std::string(161, 'B'), 30, 0));
         Bytes v = Volume(records);
         v[RootBlock * IsoBlockSize + IsoBlockSize - 8] = 34;
         return v;
       },
       Damaged,
       {}},
      {"RecordShorterThanItsFields",
       changed({File("FILE.TXT;1", 30, 100)}, [](Bytes& v) { v[Third] = 20; }),
       Damaged,
       {}},
      {"NameLongerThanItsRecord",
       changed({File("FILE.TXT;1", 30, 100)}, [](Bytes& v) { v[Third + 32] = 40; }),
       Damaged,
       {}},
      {"EmptyName",
       changed({File("FILE.TXT;1", 30, 100)}, [](Bytes& v) { v[Third + 32] = 0; }),
       Damaged,
       {}},
      {"FolderHoldsItsParent", with({Folder("LOOP", RootBlock)}), Damaged, {}},
      {"TwoFoldersOneExtent",
       with({Folder("A", 21), Folder("B", 21)}, [](Bytes& v) { PutFolder(v, 21, 20, {}); }),
       Damaged,
       {}},
      {"FileBeyondTheVolume", with({File("FILE;1", VolumeBlocks - 1, 4096)}), Damaged, {}},
      {"FolderBeyondTheVolume", with({Folder("SUB", VolumeBlocks)}), Damaged, {}},
      {"MultiExtentNeverEnds", with({game_first}), Damaged, {}},
      {"MultiExtentNamesDiffer", with({game_first, File("OTHER.EXE;1", 40, 10)}), Damaged, {}},
      {"GapWithoutUnit", with({gap_only}), Damaged, {}},
      {"BlockSizeNot2048",
       changed({File("FILE;1", 30, 1)}, [](Bytes& v) { v[16 * IsoBlockSize + 129] = 0x02; }),
       Damaged,
       {}},
      {"NoPrimaryDescriptor",
       changed({File("FILE;1", 30, 1)}, [](Bytes& v) { v[16 * IsoBlockSize] = 3; }),
       Damaged,
       {}},
      {"RootNotThere",
       changed({File("FILE;1", 30, 1)}, [](Bytes& v) { v.resize(RootBlock * IsoBlockSize); }),
       Damaged,
       {}},
      {"NoStandardIdentifier",
       changed({File("FILE;1", 30, 1)}, [](Bytes& v) { v[16 * IsoBlockSize + 1] = 'X'; }),
       IsoFound::NotIso,
       {}},
      {"ShorterThanTheDescriptors",
       [] { return Bytes(16 * IsoBlockSize, 0); },
       IsoFound::NotIso,
       {}},
  };
}

TEST(Iso9660, HandMadeVolumes) {
  for (const HandCase& c : HandCases()) {
    IsoVolume volume;
    // The image from make() is a temporary that lives until this full expression ends, so it
    // outlasts the read. EXPECT lets the later cases run after a mismatch.
    EXPECT_EQ(Read(c.make(), false, volume), c.found) << c.name;
    Files files;
    for (const IsoFile& file : volume.files) files.emplace_back(file.path, file.extents);
    EXPECT_EQ(files, c.files) << c.name;
  }
}

TEST(Iso9660, ReadErrorIsTheFilesError) {
  const Bytes iso = Volume({Folder("SUB", 21)}, [](Bytes& v) { PutFolder(v, 21, 20, {}); });
  for (const bool raw : {false, true}) {
    const Bytes image = raw ? testing::RawCd(iso, testing::RawMode::Mode1) : iso;
    const std::uint64_t block_size = raw ? CdSectorSize : IsoBlockSize;
    // One failure for each stage of the reader: the first descriptor, the root folder and a folder
    // inside it. The 100 added below puts the failing byte inside the block, not at its start.
    for (const std::uint64_t fail : {16u, RootBlock, 21u}) {
      FailingFile file(image, fail * block_size + 100);
      IsoFileBlocks blocks(file, raw);
      IsoVolume volume;
      IsoFound found = IsoFound::NotIso;
      EXPECT_EQ(ReadIsoVolume(blocks, volume, found), FileError{5}) << fail;
      EXPECT_TRUE(volume.files.empty());
    }
  }
}

// A sector that holds no data is no block of the volume.
TEST(Iso9660, RawSectorWithoutDataIsNoBlock) {
  const Bytes iso = Volume({File("FILE.TXT;1", 30, 100)});
  Bytes image = testing::RawCd(iso, testing::RawMode::Mode2Form1);
  IsoVolume volume;
  // Read once unchanged, so that the different result below can come only from the altered sector.
  EXPECT_EQ(Read(image, true, volume), IsoFound::Iso);
  EXPECT_EQ(volume.files.size(), 1u);
  // The root folder's sector as one of form 2.
  image[RootBlock * CdSectorSize + 18] = image[RootBlock * CdSectorSize + 22] = 0x20;
  // A block that is not there ends the walk without a FileError. The descriptors still read, so
  // the volume is Damaged and not NotIso, and its files are cleared.
  EXPECT_EQ(Read(image, true, volume), IsoFound::Damaged);
  EXPECT_TRUE(volume.files.empty());
}

}  // namespace
}  // namespace slowtick
