#include "engine/packer_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "testing/test_files.h"
#include "testing/test_packers.h"

namespace slowtick {
namespace {

using namespace std::string_view_literals;
using testing::Bytes;
using testing::Filler;
using testing::LzexeVersion;

void PutText(Bytes& bytes, std::size_t at, std::string_view text) {
  std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

void PutWord(Bytes& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

/// A DOS executable of `size` bytes: an EXE header of `paragraphs` 16-byte
/// paragraphs with the entry point at cs:ip of the image that follows it.
Bytes Exe(std::size_t size, std::uint16_t paragraphs = 2, std::uint16_t cs = 0,
          std::uint16_t ip = 0) {
  Bytes bytes = Filler(size, 7);
  PutText(bytes, 0, "MZ");
  PutWord(bytes, 0x08, paragraphs);
  PutWord(bytes, 0x14, ip);
  PutWord(bytes, 0x16, cs);
  return bytes;
}

Bytes With(Bytes bytes, std::size_t at, std::string_view text) {
  PutText(bytes, at, text);
  return bytes;
}

Bytes First(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

/// Feeds `bytes` to a probe in pieces of `piece` bytes, as the scan's blocks.
std::string Probe(const Bytes& bytes, std::size_t piece) {
  PackerProbe probe;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    probe.Take(at, std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)));
  }
  return std::string(probe.Packer());
}

/// A small program as the tests' LZEXE packer stores it.
Bytes Lzexe(LzexeVersion version) {
  DosProgram program;
  program.image = Filler(3000, 17);
  program.relocations = {{0x10, 0}};
  program.ip = 0x100;
  return testing::PackLzexe(program, version);
}

/// Where the entry point lies in `file`.
std::size_t Entry(const Bytes& file) {
  return std::size_t{ReadWord(file, 0x08)} * 16 + std::size_t{ReadWord(file, 0x16)} * 16 +
         ReadWord(file, 0x14);
}

// The first bytes of PKLITE's stubs, with made-up operands: the instructions
// that the probe compares and no more.
constexpr std::string_view Pklite100 = "\xB8\x12\x34\xBA\x56\x78\x8C\xDB\x03\xD8\x3B"sv;
constexpr std::string_view Pklite112 = "\xB8\x12\x34\xBA\x56\x78\x05\x00\x00\x3B\x06"sv;
constexpr std::string_view Pklite201 = "\x50\xB8\x12\x34\xBA\x56\x78\x05\x00\x00\x3B"sv;

/// A program with PKLITE's layout: a header of 4 paragraphs with `text`
/// where PKLITE puts its copyright, and `code` at the entry point FFF0:0100,
/// which is the image's first byte.
Bytes Pklite(std::string_view code, std::string_view text = "PKLITE Copr.") {
  return With(With(Exe(600, 4, 0xFFF0, 0x100), 0x1E, text), 64, code);
}

// Where the image begins in files with the usual two-paragraph header.
constexpr std::size_t Image = 32;
// EXEPACK's entry point in these files, with the entry segment at 200h.
constexpr std::size_t ExepackEntry10 = Image + 0x2000 + 0x10;
constexpr std::size_t ExepackEntry12 = Image + 0x2000 + 0x12;

struct ProbeCase {
  const char* name;
  Bytes bytes;
  std::string packer;
};

std::vector<ProbeCase> Cases() {
  return {
      {"LZEXE 0.90", Lzexe(LzexeVersion::V090), "LZEXE"},
      {"LZEXE 0.91", Lzexe(LzexeVersion::V091), "LZEXE"},
      {"LZEXE 0.91e", Lzexe(LzexeVersion::V091e), "LZEXE"},
      {"LZEXE 0.91, its text overwritten", With(Lzexe(LzexeVersion::V091), 0x1C, "RSFX"), "LZEXE"},
      {"LZEXE 0.90, its text overwritten", With(Lzexe(LzexeVersion::V090), 0x1C, "RJSX"), "LZEXE"},
      {"LZEXE, file ends with the stub's copy",
       First(Lzexe(LzexeVersion::V091e), Entry(Lzexe(LzexeVersion::V091e)) + 21), "LZEXE"},
      {"PKLITE 1.00", Pklite(Pklite100), "PKLITE"},
      {"PKLITE 1.03, its text replaced", Pklite(Pklite100, "Not packed!!"), "PKLITE"},
      {"PKLITE 1.12, mixed case", Pklite(Pklite112, "PKlite Copr."), "PKLITE"},
      {"PKLITE 2.01", Pklite(Pklite201), "PKLITE"},
      {"PKLITE's code at another entry point", With(Exe(600, 2, 0, 0x40), Image + 0x40, Pklite112),
       "PKLITE"},
      {"DIET 1.44, named", With(Exe(600), 0x1C, "diet"), "DIET"},
      {"DIET 1.20", With(With(Exe(600), 0x12, "\x9D\x89"), 87, "dlz"), "DIET"},
      {"DIET 1.44", With(With(Exe(600), 0x12, "\x9D\x89"), 107, "dlz"), "DIET"},
      {"DIET 1.45f", With(With(Exe(600), 0x12, "\x9D\x89"), 108, "dlz"), "DIET"},
      {"EXEPACK, 16-byte header", With(Exe(9000, 2, 0x200, 0x10), ExepackEntry10 - 2, "RB"),
       "EXEPACK"},
      {"EXEPACK, 18-byte header", With(Exe(9000, 2, 0x200, 0x12), ExepackEntry12 - 2, "RB"),
       "EXEPACK"},
      {"EXEPACK, entry right after the header", With(Exe(600, 2, 0, 0x10), Image + 0x0E, "RB"),
       "EXEPACK"},
      {"UPX", With(Exe(6000), Image + 60, "UPX!"), "UPX"},
      {"UPX, at the end of the stub header", With(Exe(6000), Image + 4092, "UPX!"), "UPX"},
      {"UPX, larger EXE header", With(Exe(6000, 4), 64 + 100, "UPX!"), "UPX"},

      {"DOS executable without a signature", Exe(9000, 2, 0x200, 0x10), ""},
      {"LZEXE's text without its stub", With(Exe(600), 0x1C, "LZ91"), ""},
      {"LZEXE's stub cut off",
       First(Lzexe(LzexeVersion::V091), Entry(Lzexe(LzexeVersion::V091)) + 19), ""},
      {"LZEXE 0.91's stub with 0.90's entry point",
       [] {
         Bytes file = Lzexe(LzexeVersion::V091);
         PutWord(file, 0x14, 0x10);
         return file;
       }(),
       ""},
      {"PKLITE's text without its stub", With(Exe(600), 0x1E, "PKLITE Copr."), ""},
      {"PKLITE's text over another packer's stub",
       With(Lzexe(LzexeVersion::V091), 0x1E, "PKlite Copr."), "LZEXE"},
      {"PKLITE's code cut off", First(Pklite(Pklite100), 64 + 10), ""},
      {"PKLITE's code off the entry point", With(Exe(600, 4, 0xFFF0, 0x100), 65, Pklite100), ""},
      {"RB before an entry point that is not EXEPACK's",
       With(Exe(9000, 2, 0x200, 0x100), Image + 0x2000 + 0x100 - 2, "RB"), ""},
      {"RB one byte away from the entry point",
       With(Exe(9000, 2, 0x200, 0x10), ExepackEntry10 - 3, "RB"), ""},
      {"UPX! past the stub header", With(Exe(6000), Image + 4093, "UPX!"), ""},
      {"DIET's data mark without its header mark", With(Exe(600), 87, "dlz"), ""},
      {"signature in a file that is no executable", With(Filler(600), 0x1C, "LZ91"), ""},
      {"header cut off before its fields end", First(Exe(600), 0x17), ""},
      {"header shorter than its own fields", With(Exe(600, 1), 0x1C, "LZ91"), ""},
      {"plain data", Filler(5000), ""},
      {"empty file", Bytes{}, ""},
  };
}

TEST(PackerProbe, SignaturesInEveryBlockSplit) {
  for (const ProbeCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{5}, std::size_t{20}, std::size_t{100}, std::size_t{4096},
          std::max<std::size_t>(c.bytes.size(), 1)}) {
      EXPECT_EQ(Probe(c.bytes, piece), c.packer) << "pieces of " << piece;
    }
  }
}

TEST(PackerProbe, TheSampleProgramCarriesNoSignature) {
  EXPECT_EQ(Probe(testing::ReadFile(SLOWTICK_SAMPLE), 64), "");
}

}  // namespace
}  // namespace slowtick
