// The unpackers against the tests' own packers: every program comes back
// byte for byte once its relocations are in the form its packer stores, and
// every kind of damage is named.
#include "unpack/unpack_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "engine/packer_probe.h"
#include "testing/test_packers.h"

namespace slowtick {
namespace {

using testing::Bytes;
using testing::Filler;

// Finer than the packer's name: the three LZEXE versions go to one unpacker, the two EXEPACK
// header lengths to another.
enum class Format { Lzexe090, Lzexe091, Lzexe091e, Exepack16, Exepack18 };

struct FormatCase {
  const char* name;
  Format format;
  // Both the answer expected from the probe and the key for FindUnpackFormat.
  const char* packer;
};

// The names end up in the tests' names, so they must still differ once Identifier has turned their
// punctuation into underscores.
const FormatCase Formats[] = {
    {"LZEXE 0.90", Format::Lzexe090, "LZEXE"},
    {"LZEXE 0.91", Format::Lzexe091, "LZEXE"},
    {"LZEXE 0.91e", Format::Lzexe091e, "LZEXE"},
    {"EXEPACK, 16-byte header", Format::Exepack16, "EXEPACK"},
    {"EXEPACK, 18-byte header and padding", Format::Exepack18, "EXEPACK"},
};

bool IsLzexe(Format format) {
  return format == Format::Lzexe090 || format == Format::Lzexe091 || format == Format::Lzexe091e;
}

/// The formats that store relocations as distances in ascending order.
bool StoresDistances(Format format) {
  return format == Format::Lzexe091 || format == Format::Lzexe091e;
}

Bytes Pack(const DosProgram& program, Format format) {
  switch (format) {
    case Format::Lzexe090:
      return testing::PackLzexe(program, testing::LzexeVersion::V090);
    case Format::Lzexe091:
      return testing::PackLzexe(program, testing::LzexeVersion::V091);
    case Format::Lzexe091e:
      return testing::PackLzexe(program, testing::LzexeVersion::V091e);
    case Format::Exepack16: {
      testing::ExepackOptions options;
      options.header_size = 16;
      return testing::PackExepack(program, options);
    }
    case Format::Exepack18: {
      testing::ExepackOptions options;
      // With two paragraphs of padding the header's skip word is 3, and UnpackExepack steps back
      // (3 - 1) * 16 = 32 bytes from the header to the end of the packed data.
      options.padding_paragraphs = 2;
      return testing::PackExepack(program, options);
    }
  }
  return {};
}

/// `program` as `format` gives it back: relocations in its form, and for
/// EXEPACK the image in whole paragraphs.
DosProgram AsStored(DosProgram program, Format format) {
  for (Relocation& relocation : program.relocations) {
    // Taken before the assignment below overwrites both halves. Address 0x2A001 becomes offset 1
    // in segment 0x2A00 for the formats with distances, and offset 0xA001 in segment 0x2000 for
    // the others.
    const std::uint32_t address = relocation.Address();
    relocation = StoresDistances(format)
                     ? Relocation{static_cast<std::uint16_t>(address % 16),
                                  static_cast<std::uint16_t>(address / 16)}
                     : Relocation{static_cast<std::uint16_t>(address & 0xFFFF),
                                  static_cast<std::uint16_t>(address >> 16 << 12)};
  }
  const auto by_address = [](const Relocation& a, const Relocation& b) {
    return a.Address() < b.Address();
  };
  // 0.91 stores them in ascending order; the others by segment, each
  // segment's in the order given.
  if (StoresDistances(format)) {
    std::sort(program.relocations.begin(), program.relocations.end(), by_address);
  } else {
    // The sort must be stable: entries of one segment compare equal here, and their given order is
    // what the packed table keeps.
    std::stable_sort(
        program.relocations.begin(), program.relocations.end(),
        [](const Relocation& a, const Relocation& b) { return a.segment < b.segment; });
  }
  // EXEPACK's header counts the image in paragraphs, so 1001 bytes come back as 63 * 16 = 1008,
  // the last seven of them zero. An empty image stays empty.
  if (!IsLzexe(format)) program.image.resize((program.image.size() + 15) / 16 * 16);
  return program;
}

/// `title` as a test's name: letters and digits, the rest underscores.
std::string Identifier(std::string title) {
  // GoogleTest accepts only such characters in names. The cast matters because isalnum is
  // undefined for a negative char.
  std::replace_if(
      title.begin(), title.end(),
      [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return title;
}

std::string Probe(const Bytes& file) {
  PackerProbe probe;
  // The whole file goes in as one block at offset 0.
  probe.Take(0, file);
  return std::string(probe.Packer());
}

/// An image with what compilers leave in one: code-like noise, repeats of
/// earlier stretches at every distance, and runs of zeros.
Bytes ProgramImage(std::size_t size, std::uint32_t seed) {
  Bytes image;
  const Bytes noise = Filler(size, seed);
  // One cursor through the noise makes every choice below, so a size and a seed fix the image. It
  // wraps round at the noise's end; for size 0 the loop never runs and nothing is divided by zero.
  std::size_t at = 0;
  while (image.size() < size) {
    // Kind 0 repeats, 1 writes zeros, 2 and 3 take noise. While the image has 300 bytes or fewer,
    // kind 0 takes noise as well.
    const std::size_t kind = noise[at++ % noise.size()] % 4;
    const std::size_t length = 1 + noise[at++ % noise.size()] % 64;
    if (kind == 0 && image.size() > 300) {
      // The remainder is always below the image's size, so the start can't fall below zero. With
      // 400 bytes and a noise byte of 20, it is 400 - 1 - 320 % 400 = 79.
      const std::size_t from = image.size() - 1 -
                               (std::size_t{noise[at++ % noise.size()]} << 4) %
                                   std::min<std::size_t>(image.size(), 9000);
      // Copied byte by byte because the source may run into the bytes being added: starting at the
      // last byte, it repeats that byte for the whole length.
      for (std::size_t i = 0; i < length; ++i) image.push_back(image[from + i]);
    } else if (kind == 1) {
      image.insert(image.end(), length, 0);
    } else {
      for (std::size_t i = 0; i < length; ++i) image.push_back(noise[at++ % noise.size()]);
    }
  }
  // The last stretch may overshoot by up to 63 bytes.
  image.resize(size);
  return image;
}

// Addresses are offsets into the image and must be below 1 MiB, as their upper part becomes a
// 16-bit segment: 0x24000 turns into offset 0x4000 in segment 0x2000.
DosProgram Program(Bytes image, const std::vector<std::uint32_t>& addresses, Bytes appended = {}) {
  DosProgram program;
  program.image = std::move(image);
  for (const std::uint32_t address : addresses) {
    program.relocations.push_back({static_cast<std::uint16_t>(address & 0xFFFF),
                                   static_cast<std::uint16_t>(address >> 16 << 12)});
  }
  program.ip = 0x0100;
  program.cs = 0x0020;
  program.sp = 0x0400;
  program.ss = 0x0300;
  program.min_alloc = 0x0100;
  // UnpackExepack hands FFFFh back as it is, without arithmetic; MemoryNeedsComeBack covers a
  // lower maximum.
  program.max_alloc = 0xFFFF;
  program.appended = std::move(appended);
  return program;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct ProgramCase {
  const char* name;
  // Builds the program when a test asks for it, so the table itself holds no images.
  std::function<DosProgram()> make;
};

// Tests below pick entries 0, 1 and 3 by index, so new entries belong at the end.
const ProgramCase Programs[] = {
    {"a small program",
     [] {
       return Program(ProgramImage(3000, 1), {0x0010, 0x0200, 0x0A02});
     }},
    {"relocations across 64 KiB segments",
     [] {
       // 0x0FFFE is the last word of the first 64 KiB and 0x10000 the first of the next. 0x3F790
       // is 259984, 16 bytes before the end.
       return Program(ProgramImage(260000, 2),
                      {0x00011, 0x0FFFE, 0x10000, 0x1FFF0, 0x2A001, 0x2A003, 0x3F790});
     }},
    {"a long run of equal bytes",
     [] {
       // EXEPACK's run length is a 16-bit word, so 150000 equal bytes take at least three
       // commands. Both relocations lie inside the run.
       return Program(Concat(Concat(Filler(700, 3), Bytes(150000, 0x90)), Filler(900, 4)),
                      {0x0300, 0x24000});
     }},
    {"the longest back-references",
     [] {
       // The 1000 bytes after the filler repeat its start, so each has its source exactly 8192
       // bytes back.
       const Bytes far = Filler(8192, 5);
       return Program(Concat(far, Bytes(far.begin(), far.begin() + 1000)), {0x0100});
     }},
    {"an empty relocation table", [] { return Program(ProgramImage(5000, 6), {}); }},
    {"an overlay after the load image",
     [] {
       // The last argument lies past the load image, so the unpackers must carry it over
       // unchanged.
       return Program(ProgramImage(7000, 7), {0x0040, 0x1000}, Filler(12345, 8));
     }},
    {"an image that ends inside a paragraph",
     [] { return Program(ProgramImage(1001, 9), {0x03E0}); }},
    {"an empty image", [] { return Program({}, {}); }},
};

// GoogleTest finds this through the argument's namespace and prints the name in place of the
// struct's raw bytes.
void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

class Unpack : public ::testing::TestWithParam<std::tuple<ProgramCase, FormatCase>> {};

TEST_P(Unpack, GivesBackTheProgramByteForByte) {
  const auto& [program_case, format] = GetParam();
  // Converted before packing, so that the result can be compared exactly although the formats lose
  // the relocations' first form and EXEPACK the image's exact length.
  const DosProgram original = AsStored(program_case.make(), format.format);
  const Bytes packed = Pack(original, format.format);
  ASSERT_EQ(Probe(packed), format.packer);
  const UnpackFormat* unpacker = FindUnpackFormat(format.packer);
  ASSERT_NE(unpacker, nullptr);

  const UnpackResult result = unpacker->unpack(packed);

  ASSERT_EQ(result.damage, UnpackDamage::None);
  // Comparing written files covers registers, memory needs, relocations, image and overlay at
  // once. EXPECT_TRUE keeps the bytes of a large image out of a failure's output, and the sizes
  // stand in for them.
  EXPECT_TRUE(WriteDosProgram(result.program) == WriteDosProgram(original))
      << "unpacked " << result.program.image.size() << " bytes with "
      << result.program.relocations.size() << " relocations, want " << original.image.size()
      << " and " << original.relocations.size();
}

// Both names are needed: each program runs with each format, and names within a suite must be
// unique.
std::string TestName(const ::testing::TestParamInfo<std::tuple<ProgramCase, FormatCase>>& info) {
  return Identifier(std::string(std::get<0>(info.param).name) + " " + std::get<1>(info.param).name);
}

INSTANTIATE_TEST_SUITE_P(Table, Unpack,
                         ::testing::Combine(::testing::ValuesIn(Programs),
                                            ::testing::ValuesIn(Formats)),
                         TestName);

// Relocations given in any segment come back where they were, in the form
// the format stores; the rest of the program is the same.
TEST(UnpackFormat, RelocationsInAnyFormPointAtTheSameWords) {
  DosProgram original = Program(ProgramImage(140000, 11), {});
  // Offset first, then segment: the addresses are 0x1686, 0xFFF0, 0x1FFF2 and 0x20000. The last
  // two are 14 bytes apart on either side of a 64 KiB boundary, so they fall into different
  // segments of EXEPACK's table.
  original.relocations = {{0x0456, 0x0123}, {0xFFF0, 0x0000}, {0x0002, 0x1FFF}, {0x8000, 0x1800}};
  for (const FormatCase& format : Formats) {
    SCOPED_TRACE(format.name);
    const UnpackResult result =
        FindUnpackFormat(format.packer)->unpack(Pack(original, format.format));
    ASSERT_EQ(result.damage, UnpackDamage::None);
    EXPECT_EQ(result.program, AsStored(original, format.format));
    std::vector<std::uint32_t> want;
    std::vector<std::uint32_t> got;
    for (const Relocation& r : original.relocations) want.push_back(r.Address());
    for (const Relocation& r : result.program.relocations) got.push_back(r.Address());
    // Sorted because the formats give the relocations back in another order. This check doesn't
    // depend on AsStored, so a mistake there can't hide a moved relocation.
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
  }
}

// The compressor reaches the format's extremes on the images made for them,
// so the round trips above cover them.
TEST(UnpackFormat, TheLzexeTestImagesUseTheLongestReferencesAndSegmentChanges) {
  const auto stats = [](const DosProgram& program) {
    testing::LzexeStats seen;
    (void)testing::CompressLzexe(program.image, &seen);
    return seen;
  };
  // Entry 3 repeats bytes from 8192 back for 1000 bytes, enough for a reference of the full 256.
  // If the compressor stopped finding it, the round trip would still pass but no longer test the
  // limits.
  const auto longest = stats(Programs[3].make());
  EXPECT_EQ(longest.longest_distance, 8192U);
  EXPECT_EQ(longest.longest_length, 256U);
  EXPECT_GT(stats(Programs[1].make()).segment_changes, 10U);
}

// The memory that the packed program asks for comes back as the
// original's, and a maximum below FFFFh too.
TEST(UnpackFormat, MemoryNeedsComeBack) {
  // The image is 30000 / 16 = 1875 paragraphs. UnpackExepack adds the packed image's paragraphs to
  // the header's minimum and takes off 1875, so 0x0800 comes back only if that sum is 3923.
  DosProgram original = Program(ProgramImage(30000, 12), {0x10});
  original.min_alloc = 0x0800;
  original.max_alloc = 0x2000;
  for (const FormatCase& format : Formats) {
    SCOPED_TRACE(format.name);
    const UnpackResult result =
        FindUnpackFormat(format.packer)->unpack(Pack(original, format.format));
    ASSERT_EQ(result.damage, UnpackDamage::None);
    EXPECT_EQ(result.program.min_alloc, 0x0800);
    EXPECT_EQ(result.program.max_alloc, 0x2000);
  }
}

// LZEXE is known by its stub's code: a copy whose version text in the EXE
// header was overwritten, as some tools and users did, still unpacks, and
// the text without the stub is no LZEXE program.
TEST(UnpackFormat, LzexeIsKnownByItsStubNotItsText) {
  const DosProgram original = AsStored(Programs[0].make(), Format::Lzexe091);
  for (const FormatCase& format : Formats) {
    if (!IsLzexe(format.format)) continue;
    SCOPED_TRACE(format.name);
    const DosProgram stored = AsStored(Programs[0].make(), format.format);
    Bytes renamed = Pack(stored, format.format);
    // 0x1C is the first byte after the fixed fields of the EXE header, so the fields that the
    // unpacker needs stay intact.
    std::copy_n("RSFX", 4, renamed.begin() + 0x1C);
    ASSERT_EQ(Probe(renamed), "LZEXE");
    const UnpackResult result = FindUnpackFormat("LZEXE")->unpack(renamed);
    ASSERT_EQ(result.damage, UnpackDamage::None);
    EXPECT_TRUE(WriteDosProgram(result.program) == WriteDosProgram(stored));
  }
  // An EXEPACK program with LZEXE's text: EXEPACK's stub decides.
  Bytes text_only = Pack(original, Format::Exepack18);
  std::copy_n("LZ91", 4, text_only.begin() + 0x1C);
  EXPECT_EQ(Probe(text_only), "EXEPACK");
  // Calls the LZEXE unpacker although the probe named another packer: it must refuse the file by
  // itself.
  EXPECT_EQ(FindUnpackFormat("LZEXE")->unpack(text_only).damage, UnpackDamage::NoPackerHeader);
}

TEST(UnpackFormat, OnlyLzexeAndExepackAreUnpacked) {
  // Three characters, the longest extension that DOS accepts.
  EXPECT_EQ(FindUnpackFormat("LZEXE")->backup_extension, "OLZ");
  EXPECT_EQ(FindUnpackFormat("EXEPACK")->backup_extension, "OXP");
  for (const char* packer : {"PKLITE", "DIET", "UPX", ""}) {
    EXPECT_EQ(FindUnpackFormat(packer), nullptr) << packer;
  }
}

// ---------------------------------------------------------------------------
// Damaged packed data.

struct DamageCase {
  const char* name;
  // Also what the probe must still answer: the damage may not keep the file from being recognised.
  const char* packer;
  std::function<Bytes()> make;
  UnpackDamage damage;
};

// Packs as version 0.91. A given `stream` or `growth` is handed to the packer to make one part of
// the file disagree with the rest; when left out, the option stays empty.
Bytes Lzexe(const DosProgram& program, std::optional<Bytes> stream = {},
            std::optional<std::uint16_t> growth = {}) {
  testing::LzexeOptions options;
  options.stream = std::move(stream);
  options.growth = growth;
  return testing::PackLzexe(program, testing::LzexeVersion::V091, options);
}

// The same for EXEPACK, with its packed data and the image size that its header states.
Bytes Exepack(const DosProgram& program, std::optional<Bytes> data = {},
              std::optional<std::uint16_t> dest_paragraphs = {}) {
  testing::ExepackOptions options;
  options.data = std::move(data);
  options.dest_paragraphs = dest_paragraphs;
  return testing::PackExepack(program, options);
}

// Built once, on first use, and shared. Cases that add a relocation change a copy.
const DosProgram& Plain() {
  static const DosProgram program = Program(ProgramImage(20000, 13), {0x40});
  return program;
}

// For the two cases of an image that is too large, each one paragraph short: EXEPACK's header says
// 1249 paragraphs, 19984 bytes, for an image of 20000.
const DosProgram& Runs() {
  static const DosProgram program = Program(Bytes(20000, 0), {0x40});
  return program;
}

// The paragraphs that the image gains by unpacking, each size rounded up by itself: 20000 bytes
// packed into 100 give 1250 - 7 = 1243. The packed form must not be the larger one, or the
// difference wraps round.
std::uint16_t Growth(const DosProgram& program) {
  const std::size_t compressed = (testing::CompressLzexe(program.image).size() + 15) / 16;
  return static_cast<std::uint16_t>((program.image.size() + 15) / 16 - compressed);
}

const DamageCase Damages[] = {
    {"LZEXE stream cut off before its end mark", "LZEXE",
     [] {
       Bytes stream = testing::CompressLzexe(Plain().image);
       // Drops at least 40 bytes and ends on a paragraph, 1000 becoming 960, so that rounding up
       // to a paragraph adds nothing behind the cut.
       stream.resize((stream.size() - 40) / 16 * 16);
       return Lzexe(Plain(), stream);
     },
     UnpackDamage::EndsEarly},
    {"LZEXE short reference before the start", "LZEXE",
     [] {
       testing::LzexeStream stream;
       stream.Literal('A');
       // Only one byte has been written, so going back 2 starts one byte below the image.
       stream.Reference(2, 2);
       return Lzexe(Plain(), stream.End());
     },
     UnpackDamage::BeforeStart},
    {"LZEXE long reference before the start", "LZEXE",
     [] {
       testing::LzexeStream stream;
       for (int i = 0; i < 100; ++i) stream.Literal(static_cast<std::uint8_t>(i));
       // One more than the 100 bytes written, the nearest distance that is out of range.
       stream.LongReference(101, 256);
       return Lzexe(Plain(), stream.End());
     },
     UnpackDamage::BeforeStart},
    {"LZEXE image larger than the growth allows", "LZEXE",
     [] { return Lzexe(Runs(), {}, static_cast<std::uint16_t>(Growth(Runs()) - 1)); },
     UnpackDamage::TooLarge},
    {"LZEXE relocation outside the image", "LZEXE",
     [] {
       DosProgram program = Plain();
       // The word's first byte is the image's last, and its second lies just outside.
       program.relocations.push_back({19999, 0});
       return Lzexe(program);
     },
     UnpackDamage::RelocationOutside},
    {"LZEXE 0.90 relocation outside the image", "LZEXE",
     [] {
       DosProgram program = Plain();
       // Address 0x11000, far past the 20000 bytes, with a segment that is a multiple of 0x1000 as
       // this version's table needs.
       program.relocations.push_back({0x1000, 0x1000});
       return testing::PackLzexe(program, testing::LzexeVersion::V090);
     },
     UnpackDamage::RelocationOutside},
    {"LZEXE image of more than 1 MiB", "LZEXE",
     [] { return Lzexe(Program(Bytes(MaxUnpackedImage + 16, 0), {}), {}, 0xFFFF); },
     UnpackDamage::OverLimit},
    {"LZEXE relocation table cut off", "LZEXE",
     [] {
       Bytes file = Lzexe(Plain());
       // The stub ends with the table, whose end mark goes.
       file.resize(file.size() - 3);
       // The header must agree with the shortened file, or it would claim three bytes that are
       // gone and the table would not be the only damage. The words are the bytes in the last
       // 512-byte page and the count of pages: 1000 bytes give 488 and 2.
       PutWord(file, 0x02, static_cast<std::uint16_t>(file.size() % 512));
       PutWord(file, 0x04, static_cast<std::uint16_t>((file.size() + 511) / 512));
       return file;
     },
     UnpackDamage::EndsEarly},
    {"LZEXE stub past the load image", "LZEXE",
     [] {
       Bytes file = Lzexe(Plain());
       // One full page: the load image now ends at byte 512 of the file, before the stub, while
       // the file keeps its bytes.
       PutWord(file, 0x02, 0);
       PutWord(file, 0x04, 1);
       return file;
     },
     UnpackDamage::NoPackerHeader},
    {"EXEPACK copy longer than the data below it", "EXEPACK",
     [] {
       // A copy of 100 bytes with only ten below its command. Decompress compares the length with
       // what is left before it looks at the room for the output, hence EndsEarly.
       return Exepack(Plain(), testing::ExepackData({}, {{false, Filler(10, 1), 100}}));
     },
     UnpackDamage::EndsEarly},
    {"EXEPACK image larger than its header says", "EXEPACK",
     [] { return Exepack(Runs(), {}, static_cast<std::uint16_t>(20000 / 16 - 1)); },
     UnpackDamage::TooLarge},
    {"EXEPACK relocation outside the image", "EXEPACK",
     [] {
       DosProgram program = Plain();
       // 20000 is a whole number of paragraphs, so EXEPACK's rounding adds no byte that would take
       // in the word's second half.
       program.relocations.push_back({19999, 0});
       return Exepack(program);
     },
     UnpackDamage::RelocationOutside},
    {"EXEPACK unknown command", "EXEPACK",
     [] {
       Bytes data = testing::CompressExepack(Plain().image);
       // The stub reads backwards, so the last byte is the first command. With its lowest bit
       // masked off, 0xB4 is neither Fill nor Copy.
       data.back() = 0xB4;
       return Exepack(Plain(), data);
     },
     UnpackDamage::UnknownCommand},
    {"EXEPACK stub without its message", "EXEPACK",
     [] {
       Bytes file = Exepack(Plain());
       const std::string_view message = "Packed file is corrupt";
       // One letter in another case is enough: UnpackExepack finds the relocation table by
       // searching for this exact text, and gives up without it.
       const auto at = std::search(file.begin(), file.end(), message.begin(), message.end());
       *at = 'p';
       return file;
     },
     UnpackDamage::NoPackerHeader},
    {"EXEPACK file shorter than its header says", "EXEPACK",
     [] {
       Bytes file = Exepack(Plain());
       // Plain has no overlay, so the missing byte belongs to the load image and the header's end
       // lies one past the file's.
       file.pop_back();
       return file;
     },
     UnpackDamage::EndsEarly},
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class Damaged : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Damaged, IsNamedAndGivesNoProgram) {
  const DamageCase& c = GetParam();
  const Bytes packed = c.make();
  // Checked first, so that a case can't pass on a file that would never reach this unpacker.
  ASSERT_EQ(Probe(packed), c.packer);
  EXPECT_EQ(FindUnpackFormat(c.packer)->unpack(packed).damage, c.damage);
}

std::string DamageName(const ::testing::TestParamInfo<DamageCase>& info) {
  return Identifier(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(Table, Damaged, ::testing::ValuesIn(Damages), DamageName);

}  // namespace
}  // namespace slowtick
