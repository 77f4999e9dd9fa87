#include "engine/archive_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/fragment_signature.h"
#include "testing/sized_file.h"
#include "testing/test_files.h"
#include "unpack/memory_file.h"

namespace slowtick {
namespace {

using testing::Bytes;

// Appends the low `size` bytes of `value`, lowest first, and drops the rest; `size` is at most 8.
// 0x04034B50 in 4 bytes becomes 50 4B 03 04.
void Le(Bytes& bytes, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void Append(Bytes& bytes, const Bytes& part) {
  bytes.insert(bytes.end(), part.begin(), part.end());
}

// The reflected CRC-32 that ZIP and ARJ store, worked out bit by bit without a table. Empty input
// gives 0.
std::uint32_t Crc32(const Bytes& bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (const std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
  }
  return ~crc;
}

struct Member {
  std::string name;
  Bytes data;
};

/// How a hand-made ZIP deviates from a plain one.
struct ZipShape {
  Bytes stub;                 // bytes before the first local header
  bool zip64 = false;         // ZIP64 end records, sizes and offsets in the extra field
  bool from_archive = false;  // offsets count from the archive's start, not the file's
  std::string comment;
  int missing_entries = 0;  // the end record counts entries the directory lacks
  std::uint16_t disk = 0;   // the end record's disk: a part of a split archive
  Bytes after;              // bytes after the end record's comment
};

/// A stored ZIP of `members` after `shape.stub`; `locals` gets each member's
/// local header offset.
Bytes Zip(const std::vector<Member>& members, const ZipShape& shape,
          std::vector<std::uint64_t>* locals = nullptr) {
  Bytes zip = shape.stub;
  const std::uint64_t base = shape.from_archive ? shape.stub.size() : 0;
  std::vector<std::uint64_t> offsets;
  for (const Member& m : members) {
    offsets.push_back(zip.size());
    Le(zip, 0x04034B50, 4);
    Le(zip, 10, 2);
    Le(zip, 0, 2);
    Le(zip, 0, 2);
    Le(zip, 0, 4);
    Le(zip, Crc32(m.data), 4);
    Le(zip, m.data.size(), 4);
    Le(zip, m.data.size(), 4);
    Le(zip, m.name.size(), 2);
    Le(zip, 0, 2);
    zip.insert(zip.end(), m.name.begin(), m.name.end());
    Append(zip, m.data);
  }
  const std::uint64_t directory = zip.size();
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    Le(zip, 0x02014B50, 4);
    Le(zip, 20, 2);
    Le(zip, 10, 2);
    Le(zip, 0, 2);
    Le(zip, 0, 2);
    Le(zip, 0, 4);
    Le(zip, Crc32(m.data), 4);
    Le(zip, shape.zip64 ? 0xFFFFFFFF : m.data.size(), 4);
    Le(zip, m.data.size(), 4);
    Le(zip, m.name.size(), 2);
    Le(zip, shape.zip64 ? 20 : 0, 2);
    zip.insert(zip.end(), 10, 0);
    Le(zip, shape.zip64 ? 0xFFFFFFFF : offsets[i] - base, 4);
    zip.insert(zip.end(), m.name.begin(), m.name.end());
    if (shape.zip64) {
      Le(zip, 1, 2);
      Le(zip, 16, 2);
      Le(zip, m.data.size(), 8);
      Le(zip, offsets[i] - base, 8);
    }
  }
  const std::uint64_t size = zip.size() - directory;
  const std::uint64_t entries = members.size() + static_cast<std::uint64_t>(shape.missing_entries);
  if (shape.zip64) {
    const std::uint64_t record = zip.size();
    Le(zip, 0x06064B50, 4);
    Le(zip, 44, 8);
    Le(zip, 45, 4);
    Le(zip, 0, 8);
    Le(zip, entries, 8);
    Le(zip, entries, 8);
    Le(zip, size, 8);
    Le(zip, directory - base, 8);
    Le(zip, 0x07064B50, 4);
    Le(zip, 0, 4);
    Le(zip, record - base, 8);
    Le(zip, 1, 4);
  }
  Le(zip, 0x06054B50, 4);
  Le(zip, shape.disk, 2);
  Le(zip, shape.disk, 2);
  Le(zip, shape.zip64 ? 0xFFFF : entries, 2);
  Le(zip, shape.zip64 ? 0xFFFF : entries, 2);
  Le(zip, shape.zip64 ? 0xFFFFFFFF : size, 4);
  Le(zip, shape.zip64 ? 0xFFFFFFFF : directory - base, 4);
  Le(zip, shape.comment.size(), 2);
  zip.insert(zip.end(), shape.comment.begin(), shape.comment.end());
  Append(zip, shape.after);
  if (locals != nullptr) *locals = offsets;
  return zip;
}

/// Filler with a fragment at `at`.
Bytes WithFind(std::size_t size, std::size_t at) {
  Bytes bytes = testing::Filler(size, static_cast<std::uint32_t>(size + at));
  testing::Put(bytes, at, testing::Fragment());
  return bytes;
}

// The data starts at 4 + 30 + 4 = 38, after mark and size, header and CRC, which puts the find at
// 88. A wrong CRC differs in its lowest bit alone.
Bytes Arj(bool right_crc) {
  Bytes header = testing::Filler(30, 7);
  Bytes arj = {0x60, 0xEA};
  Le(arj, header.size(), 2);
  for (const std::uint8_t byte : header) arj.push_back(byte);
  Le(arj, Crc32(header) ^ (right_crc ? 0 : 1), 4);
  Append(arj, WithFind(200, 50));
  return arj;
}

/// A DOS program of `image` bytes (header included) with a find at 64,
/// followed by `archive`.
Bytes BehindStub(std::size_t image, const Bytes& archive) {
  Bytes program = WithFind(image, 64);
  program[0] = 'M';
  program[1] = 'Z';
  // The MZ header gives the load image as 512-byte pages and the bytes used in the last one. For
  // 1000 bytes that is 2 pages and 488 bytes: 512 + 488. The page count must fit in one byte, as
  // its high byte is set to 0.
  program[2] = static_cast<std::uint8_t>(image % 512);
  program[3] = static_cast<std::uint8_t>(image % 512 >> 8);
  program[4] = static_cast<std::uint8_t>((image + 511) / 512);
  program[5] = 0;
  Append(program, archive);
  return program;
}

struct Expect {
  std::uint64_t offset;
  bool inside;
  std::string member;
};

struct CheckCase {
  const char* name;
  Bytes file;
  std::vector<Expect> finds;
};

std::vector<CheckCase> Cases() {
  const Member a{"GAME/GAME.EXE", WithFind(300, 100)};
  const Member b{"B.OVL", WithFind(200, 20)};
  std::vector<std::uint64_t> at;
  std::vector<CheckCase> cases;
  // Where the local headers are: 30 bytes and the name before the data.
  const auto data = [&at](std::size_t i, const Member& m) { return at[i] + 30 + m.name.size(); };

  Bytes zip = Zip({a, b}, {}, &at);
  cases.push_back({"plain ZIP",
                   zip,
                   {{data(0, a) + 100, true, "GAME/GAME.EXE"},
                    {data(1, b) + 20, true, "B.OVL"},
                    // In the local header, and across a member's end.
                    {at[0] + 2, true, "GAME/GAME.EXE"},
                    {data(0, a) + 290, true, "GAME/GAME.EXE"},
                    {at[1] - 5, true, "GAME/GAME.EXE"}}});

  ZipShape with_comment;
  with_comment.comment = "PK\x05\x06 is in the comment, and so is a lot more text";
  zip = Zip({a, b}, with_comment, &at);
  cases.push_back({"end record with a comment that holds its signature",
                   zip,
                   {{data(1, b) + 20, true, "B.OVL"}}});

  // The longest comment, with signatures all through it: some lie across
  // the look's reads, and the end record is the first byte it looks at.
  ZipShape long_comment;
  long_comment.comment.assign(0xFFFF, 'x');
  for (std::size_t k = 0; k + 4 <= long_comment.comment.size(); k += 4099) {
    for (std::size_t i = 0; i < 4; ++i) long_comment.comment[k + i] = "PK\x05\x06"[i];
  }
  zip = Zip({a, b}, long_comment, &at);
  cases.push_back({"end record with the longest comment, full of its signature",
                   zip,
                   {{data(0, a) + 100, true, "GAME/GAME.EXE"}}});

  ZipShape zip64;
  zip64.zip64 = true;
  zip = Zip({a, b}, zip64, &at);
  cases.push_back({"ZIP64", zip, {{data(0, a) + 100, true, "GAME/GAME.EXE"}}});

  ZipShape stub;
  stub.stub = WithFind(500, 40);
  zip = Zip({a}, stub, &at);
  cases.push_back({"stub before a ZIP whose offsets are the file's",
                   zip,
                   {{40, false, ""},
                    {at[0] - 33, false, ""},
                    {at[0] - 32, true, "GAME/GAME.EXE"},
                    {data(0, a) + 100, true, "GAME/GAME.EXE"}}});

  // What may follow an archive copied in whole blocks, and what may not: a
  // disk image whose last file is a ZIP is no program with a ZIP at its end.
  struct After {
    const char* name;
    Bytes bytes;
    bool zip;
  };
  for (const After& after : {After{"1Ah padding", Bytes(29, 0x1A), true},
                             After{"the most 00h padding", Bytes(1023, 0), true},
                             After{"too much padding", Bytes(1024, 0), false},
                             After{"padding of two kinds", Bytes{0x1A, 0}, false},
                             After{"other bytes", Bytes{'x'}, false}}) {
    ZipShape padded;
    padded.stub = WithFind(500, 40);
    padded.after = after.bytes;
    zip = Zip({a, b}, padded, &at);
    cases.push_back({after.name,
                     zip,
                     {{40, false, ""}, {data(1, b) + 20, after.zip, after.zip ? "B.OVL" : ""}}});
  }

  stub.from_archive = true;
  zip = Zip({a}, stub, &at);
  cases.push_back({"stub before a ZIP whose offsets are the archive's",
                   zip,
                   {{40, false, ""}, {data(0, a) + 100, true, "GAME/GAME.EXE"}}});

  stub.zip64 = true;
  zip = Zip({a, b}, stub, &at);
  cases.push_back({"stub before a ZIP64 whose offsets are the archive's",
                   zip,
                   {{40, false, ""}, {data(1, b) + 20, true, "B.OVL"}}});

  // Its members may lie on the other disks: any byte may be one's.
  ZipShape split;
  split.stub = WithFind(500, 40);
  split.disk = 1;
  cases.push_back({"part of a split archive", Zip({a}, split, &at), {{40, true, ""}}});

  ZipShape truncated;
  truncated.stub = WithFind(500, 40);
  truncated.missing_entries = 1;
  zip = Zip({a, b}, truncated, &at);
  cases.push_back({"directory cut short", zip, {{40, true, ""}}});

  cases.push_back({"ARJ", Arj(true), {{34 + 4 + 50, true, ""}}});
  cases.push_back({"ARJ's mark with a wrong CRC", Arj(false), {{34 + 4 + 50, false, ""}}});

  Bytes rar = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
  Append(rar, WithFind(300, 10));
  cases.push_back({"RAR 5 behind a DOS program's load image",
                   BehindStub(1000, rar),
                   {{64, false, ""}, {1018, true, ""}}});
  Bytes late = rar;
  late.insert(late.begin(), 0);
  cases.push_back({"a RAR mark that is not at the load image's end",
                   BehindStub(1000, late),
                   {{64, false, ""}}});

  cases.push_back({"no archive", WithFind(70000, 69000), {{69000, false, ""}}});
  return cases;
}

TEST(ArchiveCheck, PlacesEachFind) {
  for (const CheckCase& c : Cases()) {
    for (const bool sized : {false, true}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(sized ? "size told" : "size found by reads");
      MemoryFile plain(c.file);
      testing::SizedFile told(c.file);
      // The cast gives both branches the type ScanFile, so that the reference binds to the chosen
      // file itself.
      ArchiveCheck check(sized ? static_cast<ScanFile&>(told) : plain);
      for (const Expect& find : c.finds) {
        SCOPED_TRACE(find.offset);
        ASSERT_LE(find.offset + FragmentLen, c.file.size());
        const ArchivePlace place = check.Place(find.offset);
        EXPECT_FALSE(place.error);
        EXPECT_EQ(place.inside, find.inside);
        // Copied at once, since the view is valid only until the next Place.
        EXPECT_EQ(std::string(place.member), find.member);
      }
    }
  }
}

// The look reads the file's last 64 KiB a chunk at a time, back from the
// end: an end record is found wherever those reads begin and end, in the
// DOS build's small chunks and in the larger ones elsewhere.
TEST(ArchiveCheck, FindsTheEndRecordWhereverTheReadsEnd) {
  const Member a{"A.EXE", WithFind(300, 100)};
  for (const std::size_t around : {std::size_t{512}, std::size_t{16384}}) {
    // The end record is 22 bytes and lies just before the comment. Around 512 it starts 494 to 544
    // bytes from the file's end, so that distance falls before the record, at each split inside it
    // and after it.
    for (std::size_t length = around - 40; length <= around + 10; ++length) {
      SCOPED_TRACE(length);
      ZipShape shape;
      shape.comment.assign(length, 'x');
      std::vector<std::uint64_t> at;
      const Bytes zip = Zip({a}, shape, &at);
      testing::SizedFile file(zip);
      ArchiveCheck check(file);
      ASSERT_EQ(at.size(), 1u);
      const ArchivePlace place = check.Place(at.at(0) + 30 + a.name.size() + 100);
      EXPECT_TRUE(place.inside);
      EXPECT_EQ(std::string(place.member), "A.EXE");
    }
  }
}

}  // namespace
}  // namespace slowtick
