// Differential fuzzing of the engine over an in-memory file that hands out
// its bytes in reads of random sizes, against plain models that look at the
// whole buffer at once. The scan against a masked search (leftmost first, no
// overlaps): the finds, the bytes written and the writes themselves. Then the
// whole run of the dialogue: every line, the packer hint and the finds kept
// inside archives among them, and the repaired bytes. Last, a dry run with
// the search of ZIP members, where every copy is told once: by the plain
// pass as the plain run tells it, or in the member the recipe stored it in,
// or by naming that member as left. Any difference aborts.
//
// The input is a recipe: two bytes choose the block size, four seed the read
// sizes, and the rest append pieces to the file: raw bytes, zeros, whole,
// repaired, damaged, cut-off and overlapping fragments, EXE headers and
// packers' marks, ZIP members and directories, ARJ headers and other
// archives' signatures.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/zip_archives.h"
#include "engine/dialogue.h"
#include "engine/fragment_signature.h"
#include "engine/image_mark.h"
#include "engine/shown_name.h"
#include "engine/text_report.h"
#include "engine/window_scan.h"
#include "testing/memory_scratch.h"
#include "testing/record_lines.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using slowtick::FragmentLen;
using slowtick::FragmentMask;
using slowtick::FragmentPattern;
using slowtick::FragmentReplacement;

// Files stay small so that each run is fast; the small block sizes still
// put fragments across many block boundaries.
constexpr std::size_t MaxFileSize = 64 << 10;

class Recipe {
 public:
  explicit Recipe(std::span<const std::uint8_t> data) : data_(data) {}
  bool empty() const { return pos_ >= data_.size(); }
  std::uint8_t Byte() { return pos_ < data_.size() ? data_[pos_++] : 0; }
  std::span<const std::uint8_t> Take(std::size_t n) {
    n = std::min(n, data_.size() - std::min(pos_, data_.size()));
    const auto part = data_.subspan(pos_, n);
    pos_ += n;
    return part;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

Bytes Fragment(Recipe& recipe) {
  Bytes bytes(FragmentLen);
  for (std::size_t k = 0; k < FragmentLen; ++k) bytes[k] = FragmentPattern(k);
  for (const std::size_t k : {19U, 20U, 31U, 32U}) bytes[k] = recipe.Byte();
  return bytes;
}

// The first bytes of the stubs that the probe knows LZEXE and PKLITE by,
// as hex with ?? for the operands that vary.
constexpr std::string_view LzexeCopy =
    "06 0E 1F 8B 0E 0C 00 8B F1 4E 89 F7 8C DB 03 1E 0A 00 8E C3";
constexpr std::string_view PkliteCodes[] = {
    "B8 ?? ?? BA ?? ?? 8C DB 03 D8 3B",
    "B8 ?? ?? BA ?? ?? 05 00 00 3B 06",
    "50 B8 ?? ?? BA ?? ?? 05 00 00 3B",
};

// A stub's code where its packer puts it in a header of two paragraphs:
// the entry point cs:ip and where the code starts in the file.
struct StubCode {
  std::uint16_t cs;
  std::uint16_t ip;
  std::size_t at;
  std::string_view code;
};
constexpr StubCode StubCodes[] = {
    {0, 0x10, 0x30, LzexeCopy},
    {0, 0x0E, 0x2E, LzexeCopy},
    {0, 0x0E, 0x2F, LzexeCopy},
    {0, 0x10, 0x31, LzexeCopy},
    {0xFFF0, 0x100, 0x20, PkliteCodes[0]},
    {0xFFF0, 0x100, 0x20, PkliteCodes[1]},
    {0xFFF0, 0x100, 0x20, PkliteCodes[2]},
    {0, 0x40, 0x60, PkliteCodes[1]},
};

// The fields of an EXE header that the packer probe reads, from the recipe,
// with one packer's mark in the header's free bytes or none, and a stub's
// code at its entry point or none.
Bytes Header(Recipe& recipe) {
  Bytes header(0x80);
  for (auto& byte : header) byte = recipe.Byte();
  header[0] = 'M';
  header[1] = 'Z';
  header[0x09] = 0;  // at most 4 KiB of header, so that the image's place is in reach
  constexpr std::pair<std::size_t, std::string_view> Marks[] = {
      {0x1C, "LZ09"},   {0x1C, "LZ91"}, {0x1E, "PKLITE"},
      {0x1E, "PKlite"}, {0x1C, "diet"}, {0x12, "\x9D\x89"},
  };
  const std::size_t choice = recipe.Byte() % (std::size(Marks) + 1);
  if (choice < std::size(Marks)) {
    const auto& [at, text] = Marks[choice];
    std::memcpy(&header[at], text.data(), text.size());
  }
  const std::size_t stub = recipe.Byte() % (std::size(StubCodes) + 1);
  if (stub < std::size(StubCodes)) {
    const StubCode& code = StubCodes[stub];
    header[0x08] = 2;
    header[0x14] = static_cast<std::uint8_t>(code.ip & 0xFF);
    header[0x15] = static_cast<std::uint8_t>(code.ip >> 8);
    header[0x16] = static_cast<std::uint8_t>(code.cs & 0xFF);
    header[0x17] = static_cast<std::uint8_t>(code.cs >> 8);
    // The operands stay the recipe's bytes.
    for (std::size_t k = 0; k * 3 < code.code.size(); ++k) {
      const std::string_view hex = code.code.substr(k * 3, 2);
      if (hex != "??") {
        header[code.at + k] = static_cast<std::uint8_t>(std::stoul(std::string(hex), nullptr, 16));
      }
    }
  }
  return header;
}

void PutLe(Bytes& bytes, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (const std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
  }
  return ~crc;
}

// A ZIP member stored so far: its local header's offset, its data's size,
// its name, its flags and its CRC-32.
struct ZipMember {
  std::uint64_t local;
  std::uint64_t size;
  Bytes name;
  std::uint16_t flags;
  std::uint32_t crc;

  std::uint64_t Data() const { return local + 30 + name.size(); }
};

// Archive pieces: a stored ZIP member around a fragment, whose CRC-32 is
// right or none (`built` keeps every member); a ZIP directory and
// end records for the members so far (ZIP64 too, with offsets that count
// from the first member as behind a stub, a comment, a split archive's disk,
// a block's padding after it); an ARJ header whose
// CRC is right or wrong; another archive's signature; or padding up to the
// end of the load image that an EXE header at the start gives.
void ArchivePiece(std::uint8_t piece, Recipe& recipe, Bytes& file, std::vector<ZipMember>& zip,
                  std::vector<ZipMember>& built) {
  switch (piece) {
    case 0xF0: {
      const std::uint8_t how = recipe.Byte();
      ZipMember member{file.size(), 0, {}, static_cast<std::uint16_t>(how & 0x08), 0};
      member.name.resize(1 + recipe.Byte() % 12);
      for (auto& byte : member.name) byte = recipe.Byte();
      Bytes data = Fragment(recipe);
      const auto tail = recipe.Take(recipe.Byte());
      data.insert(data.end(), tail.begin(), tail.end());
      member.size = data.size();
      // A member whose CRC-32 is right is searched to its end and stays
      // searched; one whose CRC-32 is wrong is left as damaged after it.
      if ((how & 0x01) != 0) member.crc = Crc32(data);
      PutLe(file, 0x04034B50, 4);
      PutLe(file, 10, 2);
      PutLe(file, member.flags, 2);
      file.insert(file.end(), 6, 0);
      PutLe(file, member.crc, 4);
      PutLe(file, member.size, 4);
      PutLe(file, member.size, 4);
      PutLe(file, member.name.size(), 2);
      PutLe(file, 0, 2);
      file.insert(file.end(), member.name.begin(), member.name.end());
      file.insert(file.end(), data.begin(), data.end());
      zip.push_back(member);
      built.push_back(member);
      break;
    }
    case 0xF1: {
      const std::uint8_t how = recipe.Byte();
      const bool zip64 = (how & 1) != 0;
      const std::uint64_t base = (how & 2) != 0 && !zip.empty() ? zip[0].local : 0;
      const std::uint64_t directory = file.size();
      for (const ZipMember& member : zip) {
        PutLe(file, 0x02014B50, 4);
        PutLe(file, 20, 2);
        PutLe(file, 10, 2);
        PutLe(file, member.flags, 2);
        file.insert(file.end(), 6, 0);
        PutLe(file, member.crc, 4);
        PutLe(file, zip64 ? 0xFFFFFFFF : member.size, 4);
        PutLe(file, member.size, 4);
        PutLe(file, member.name.size(), 2);
        PutLe(file, zip64 ? 20 : 0, 2);
        file.insert(file.end(), 10, 0);
        PutLe(file, zip64 ? 0xFFFFFFFF : member.local - base, 4);
        file.insert(file.end(), member.name.begin(), member.name.end());
        if (zip64) {
          PutLe(file, 1, 2);
          PutLe(file, 16, 2);
          PutLe(file, member.size, 8);
          PutLe(file, member.local - base, 8);
        }
      }
      const std::uint64_t directory_size = file.size() - directory;
      if (zip64) {
        const std::uint64_t record = file.size();
        PutLe(file, 0x06064B50, 4);
        PutLe(file, 44, 8);
        PutLe(file, 45, 2);
        PutLe(file, 45, 2);
        PutLe(file, 0, 8);
        PutLe(file, zip.size(), 8);
        PutLe(file, zip.size(), 8);
        PutLe(file, directory_size, 8);
        PutLe(file, directory - base, 8);
        PutLe(file, 0x07064B50, 4);
        PutLe(file, 0, 4);
        PutLe(file, record - base, 8);
        PutLe(file, 1, 4);
      }
      PutLe(file, 0x06054B50, 4);
      // A part of a split archive names its disk.
      PutLe(file, (how & 4) != 0 ? 0x00010001 : 0, 4);
      PutLe(file, zip.size(), 2);
      PutLe(file, zip.size(), 2);
      PutLe(file, directory_size, 4);
      PutLe(file, directory - base, 4);
      const auto comment = recipe.Take(recipe.Byte() % 40);
      PutLe(file, comment.size(), 2);
      file.insert(file.end(), comment.begin(), comment.end());
      // A block's padding after the archive, of up to 1,020 bytes of 1Ah
      // or 00h.
      if ((how & 8) != 0) file.insert(file.end(), recipe.Byte() * 4u, (how & 16) != 0 ? 0 : 0x1A);
      zip.clear();
      break;
    }
    case 0xF2: {
      Bytes header(1 + recipe.Byte() % 40);
      for (auto& byte : header) byte = recipe.Byte();
      file.push_back(0x60);
      file.push_back(0xEA);
      PutLe(file, header.size(), 2);
      file.insert(file.end(), header.begin(), header.end());
      PutLe(file, Crc32(header) ^ (recipe.Byte() & 1u), 4);
      break;
    }
    case 0xF3: {
      using namespace std::string_view_literals;
      constexpr std::string_view Marks[] = {"Rar!\x1A\x07\x00"sv,     "MSCF\0\0\0\0"sv,
                                            "7z\xBC\xAF\x27\x1C\0"sv, "\x30\x00-lh5-"sv,
                                            "PK\x03\x04"sv,           "PK\x07\x08"sv};
      const std::string_view mark = Marks[recipe.Byte() % std::size(Marks)];
      file.insert(file.end(), mark.begin(), mark.end());
      break;
    }
    default: {
      if (file.size() < 6 || file[0] != 'M' || file[1] != 'Z') break;
      const std::uint64_t pages = file[4] | file[5] << 8;
      const std::uint64_t last = file[2] | file[3] << 8;
      if (pages == 0) break;
      const std::uint64_t end = (pages - 1) * 512 + (last == 0 ? 512 : last);
      if (end > file.size() && end < MaxFileSize) file.resize(static_cast<std::size_t>(end), 0x11);
      break;
    }
  }
}

// The file a recipe builds, and every ZIP member it stored.
struct Built {
  Bytes file;
  std::vector<ZipMember> members;
};

Built Build(Recipe& recipe) {
  Built built;
  Bytes& file = built.file;
  std::vector<ZipMember> zip;
  const auto append = [&file](std::span<const std::uint8_t> part) {
    file.insert(file.end(), part.begin(), part.end());
  };
  while (!recipe.empty() && file.size() < MaxFileSize) {
    const std::uint8_t piece = recipe.Byte();
    if (piece >= 0xF0 && piece < 0xF5) {
      ArchivePiece(piece, recipe, file, zip, built.members);
      continue;
    }

    // The highest choices are packers' marks: an EXE header with one (at
    // the start it is the file's header) and the marks past the header.
    if (piece >= 0xF8) {
      if (piece < 0xFC) {
        append(Header(recipe));
      } else {
        const std::string_view mark = piece < 0xFE ? "RB" : "UPX!";
        file.insert(file.end(), mark.begin(), mark.end());
      }
      continue;
    }
    switch (piece % 8) {
      case 0:
        append(recipe.Take(recipe.Byte()));
        break;
      case 1:
        append(Fragment(recipe));
        break;
      case 2: {  // the first bytes of a fragment only
        const Bytes f = Fragment(recipe);
        append(std::span(f).first(recipe.Byte() % FragmentLen));
        break;
      }
      case 3: {
        Bytes f = Fragment(recipe);
        for (std::size_t k = 0; k < FragmentLen; ++k) {
          if (FragmentMask(k) == 0xFF) f[k] = FragmentReplacement(k);
        }
        append(f);
        break;
      }
      case 4: {  // one byte changed
        Bytes f = Fragment(recipe);
        f[recipe.Byte() % FragmentLen] ^= static_cast<std::uint8_t>(recipe.Byte() | 1);
        append(f);
        break;
      }
      case 5:  // BFh bytes, which begin every fragment
        file.insert(file.end(), 1 + recipe.Byte() % 4, FragmentPattern(0));
        break;
      case 6: {  // a fragment whose address bytes begin the next one
        Bytes f = Fragment(recipe);
        const std::size_t overlap = 1 + recipe.Byte() % 2;
        for (std::size_t k = 0; k < overlap; ++k) f[FragmentLen - overlap + k] = FragmentPattern(k);
        append(f);
        const Bytes next = Fragment(recipe);
        append(std::span(next).subspan(overlap));
        break;
      }
      case 7:
        file.insert(file.end(), std::size_t{recipe.Byte()} * 16, 0);
        break;
    }
  }
  return built;
}

struct Find {
  std::vector<std::uint64_t> offsets;
  Bytes patched;
};

// The plain reference: every position, every byte, under the mask.
Find Reference(const Bytes& file) {
  Find find{{}, file};
  for (std::size_t pos = 0; pos + FragmentLen <= file.size();) {
    bool match = true;
    for (std::size_t k = 0; k < FragmentLen && match; ++k) {
      match = (file[pos + k] & FragmentMask(k)) == FragmentPattern(k);
    }
    if (!match) {
      ++pos;
      continue;
    }
    find.offsets.push_back(pos);
    for (std::size_t k = 0; k < FragmentLen; ++k) {
      if (FragmentMask(k) == 0xFF) find.patched[pos + k] = FragmentReplacement(k);
    }
    pos += FragmentLen;
  }
  return find;
}

// A name as the report shows it: the escapes of bytes that are no UTF-8
// are shown_name.h's, which its own tests check.
std::string Shown(std::string_view name) {
  std::string shown;
  slowtick::ShowName(name, slowtick::NameBytes::Utf8,
                     [&shown](std::string_view piece) { shown += piece; });
  return shown;
}

// The file as the engine sees it: reads of random sizes, and a log of writes.
class FuzzFile final : public slowtick::RepairFile {
 public:
  FuzzFile(Bytes bytes, std::uint32_t seed) : bytes_(std::move(bytes)), rng_(seed) {}

  slowtick::FileError Open(std::string_view, slowtick::OpenFor) override { return {}; }
  slowtick::FileError Close() override { return {}; }
  std::string_view Reason(slowtick::FileError) override { return "write past the end"; }

  slowtick::FileError Read(std::span<std::uint8_t> buffer, std::size_t& count) override {
    const std::size_t left = bytes_.size() - position_;
    count = std::min(buffer.size(), left);
    // Sometimes fewer bytes than asked for; never none before the end.
    if (count > 1 && rng_() % 2 == 0) count = 1 + rng_() % count;
    if (count > 0) std::memcpy(buffer.data(), bytes_.data() + position_, count);
    position_ += count;
    return {};
  }

  slowtick::FileError WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    if (offset > bytes_.size() || bytes.size() > bytes_.size() - offset) {
      return slowtick::FileError{1};
    }
    std::memcpy(bytes_.data() + offset, bytes.data(), bytes.size());
    writes_.emplace_back(offset, bytes.size());
    return {};
  }

  slowtick::FileError ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                             std::size_t& count) override {
    count = offset >= bytes_.size()
                ? 0
                : std::min(buffer.size(), bytes_.size() - static_cast<std::size_t>(offset));
    if (count > 0) std::memcpy(buffer.data(), bytes_.data() + offset, count);
    return {};
  }

  const Bytes& bytes() const { return bytes_; }
  const std::vector<std::pair<std::uint64_t, std::size_t>>& writes() const { return writes_; }

 private:
  Bytes bytes_;
  std::size_t position_ = 0;
  std::mt19937 rng_;
  std::vector<std::pair<std::uint64_t, std::size_t>> writes_;
};

// `form` is FragmentPattern or FragmentReplacement.
bool FormAt(const Bytes& file, std::size_t pos, std::uint8_t (*form)(std::size_t)) {
  for (std::size_t k = 0; k < FragmentLen; ++k) {
    if ((file[pos + k] & FragmentMask(k)) != form(k)) return false;
  }
  return true;
}

// Whether the copy at `pos` is one that a stopped run left half repaired:
// the shipped bytes outside the changed span, and each byte in it of one
// form or the other (a copy wholly of one form is that form).
bool MixedAt(const Bytes& file, std::size_t pos) {
  for (std::size_t k = 0; k < FragmentLen; ++k) {
    const std::uint8_t byte = file[pos + k];
    if (k >= slowtick::ChangedFirst && k < slowtick::ChangedEnd) {
      if (byte != FragmentPattern(k) && byte != FragmentReplacement(k)) return false;
    } else if ((byte & FragmentMask(k)) != FragmentPattern(k)) {
      return false;
    }
  }
  return true;
}

// Whether the copy at `pos` is one that a mend stopped between the places
// of a split copy left: the shipped or repaired bytes of the mended span
// before some place, the mended ones from it on. Only a loop routine and a
// Delay around it, which no recipe builds, make it one that a run tells;
// without them it is told as nothing, but it is a copy seen, after which no
// packer hint follows.
bool SplitMendAt(const Bytes& file, std::size_t pos) {
  for (std::size_t k = 0; k < FragmentLen; ++k) {
    if (k >= slowtick::MendFirst && k < slowtick::MendEnd) continue;
    if ((file[pos + k] & FragmentMask(k)) != FragmentPattern(k)) return false;
  }
  for (std::size_t split = slowtick::MendFirst + 1; split < slowtick::MendEnd; ++split) {
    bool match = true;
    for (std::size_t k = slowtick::MendFirst; k < slowtick::MendEnd && match; ++k) {
      const std::uint8_t byte = file[pos + k];
      if (k < split) {
        match = (byte & FragmentMask(k)) == FragmentPattern(k) ||
                (FragmentMask(k) == 0xFF && byte == FragmentReplacement(k));
      } else {
        const slowtick::FragmentByte& row = slowtick::MendedRows[k - slowtick::MendFirst];
        match = (byte & row.mask) == row.pattern;
      }
    }
    if (match) return true;
  }
  return false;
}

// The copies a dry run tells as finds: the scan's, and those that a
// stopped run left half repaired, in file order.
std::vector<std::uint64_t> Copies(const Bytes& file) {
  std::vector<std::uint64_t> copies = Reference(file).offsets;
  for (std::size_t pos = 0; pos + FragmentLen <= file.size(); ++pos) {
    if (!FormAt(file, pos, FragmentPattern) && !FormAt(file, pos, FragmentReplacement) &&
        MixedAt(file, pos)) {
      copies.push_back(pos);
    }
  }
  std::sort(copies.begin(), copies.end());
  return copies;
}

// The texts of the lines that the models expect.
constexpr std::string_view FoundAt = "Code fragment found at offset ";
constexpr std::string_view FoundIn = "Code fragment found in ";
constexpr std::string_view InMember = " in the member ";
constexpr std::string_view Refused =
    ", not repaired: FUZZ.EXE is an archive; extract the program, repair it, and put it back";
// Where the run that reads no disk image meets one.
constexpr std::string_view InImage =
    ", not repaired: FUZZ.EXE is a disk image; repair it with slowtick on Linux or Windows, or in "
    "the page";
constexpr std::string_view WouldBeRepaired = ", would be repaired";

// The plain model of the whole run: the report's lines between the banner
// and "Done.", with the packer named where the hint stands, and the bytes.
struct Run {
  std::vector<std::string> lines;
  std::string_view packer;
  Bytes patched;
  // A find was kept inside an archive or a disk image: the run ends with
  // exit code 1.
  bool kept;
};

// The packer whose mark the whole file shows where that packer puts it.
std::string_view PackerOf(const Bytes& f) {
  const auto word = [&f](std::size_t at) -> std::uint32_t {
    return static_cast<std::uint32_t>(f[at] | f[at + 1] << 8);
  };
  if (f.size() < 0x18 || f[0] != 'M' || f[1] != 'Z' || word(0x08) < 2) return {};
  const auto holds = [&f](std::uint64_t at, std::string_view text) {
    if (at > f.size() || text.size() > f.size() - at) return false;
    return std::memcmp(f.data() + at, text.data(), text.size()) == 0;
  };
  // A stub's code, ?? for any byte.
  const auto code_at = [&f](std::uint64_t at, std::string_view code) {
    const std::size_t length = (code.size() + 1) / 3;
    if (at > f.size() || length > f.size() - at) return false;
    for (std::size_t k = 0; k < length; ++k) {
      const std::string_view hex = code.substr(k * 3, 2);
      if (hex != "??" &&
          f[static_cast<std::size_t>(at + k)] != std::stoul(std::string(hex), nullptr, 16)) {
        return false;
      }
    }
    return true;
  };
  const std::uint64_t image = std::uint64_t{word(0x08)} * 16;
  const std::uint32_t ip = word(0x14);
  const std::uint64_t entry = image + ((std::uint64_t{word(0x16)} * 16 + ip) & 0xFFFFF);
  // The text in the header does not count: only the stub's code.
  if ((ip == 0x10 || ip == 0x0E) && code_at(entry, LzexeCopy)) return "LZEXE";
  if (ip == 0x0E && code_at(entry + 1, LzexeCopy)) return "LZEXE";
  for (const std::string_view code : PkliteCodes) {
    if (code_at(entry, code)) return "PKLITE";
  }
  if (holds(0x1C, "diet")) return "DIET";
  if (holds(0x12, "\x9D\x89") && (holds(87, "dlz") || holds(107, "dlz") || holds(108, "dlz"))) {
    return "DIET";
  }
  if ((ip == 0x10 || ip == 0x12) && holds(image + std::uint64_t{word(0x16)} * 16 + ip - 2, "RB")) {
    return "EXEPACK";
  }
  for (std::uint64_t at = image; at < image + 4096; ++at) {
    if (holds(at, "UPX!") && at + 4 <= image + 4096) return "UPX";
  }
  return {};
}

// The plain model of the archive around the finds: the rules of
// src/engine/archive_check.cc and src/engine/zip_layout.cc, over the whole
// file at once.
class PlainArchive {
 public:
  explicit PlainArchive(const Bytes& f) : f_(f) {
    LookForZip();
    LookForSignature();
  }

  /// Whether the find at `at` is inside, and the member it names.
  bool Inside(std::uint64_t at, std::string& member) const {
    member.clear();
    const std::uint64_t end = at + FragmentLen;
    if (end > from_) return true;
    if (!zip_ || end <= start_ || at >= end_) return false;
    member = Member(at);
    return true;
  }

 private:
  static constexpr std::uint64_t Never = ~std::uint64_t{0};

  bool Has(std::uint64_t at, std::uint64_t n) const {
    return at <= f_.size() && n <= f_.size() - at;
  }
  std::uint64_t Le(std::uint64_t at, int n) const {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | f_[static_cast<std::size_t>(at + i)];
    return v;
  }
  bool Sig(std::uint64_t at, std::uint32_t sig) const { return Has(at, 4) && Le(at, 4) == sig; }
  static std::uint64_t Add(std::uint64_t a, std::uint64_t b) {
    return a > Never - b ? Never : a + b;
  }

  struct Entry {
    std::uint64_t local, packed, name_at, name_size, next;
    bool descriptor;
  };

  bool ReadEntry(std::uint64_t at, std::uint64_t end, Entry& e) const {
    if (at > end || end - at < 46 || !Sig(at, 0x02014B50)) return false;
    const std::uint64_t packed = Le(at + 20, 4);
    const std::uint64_t unpacked = Le(at + 24, 4);
    const std::uint64_t local = Le(at + 42, 4);
    e.descriptor = (Le(at + 8, 2) & 8) != 0;
    e.name_size = Le(at + 28, 2);
    const std::uint64_t extra = Le(at + 30, 2);
    e.name_at = at + 46;
    e.next = e.name_at + e.name_size + extra + Le(at + 32, 2);
    if (e.next > end) return false;
    e.packed = packed;
    e.local = local;
    if (packed != 0xFFFFFFFF && unpacked != 0xFFFFFFFF && local != 0xFFFFFFFF) return true;
    for (std::uint64_t x = e.name_at + e.name_size, x_end = x + extra; x_end - x >= 4;) {
      const std::uint64_t id = Le(x, 2);
      const std::uint64_t size = Le(x + 2, 2);
      if (size > x_end - x - 4) return false;
      if (id != 1) {
        x += 4 + size;
        continue;
      }
      std::uint64_t k = x + 4;
      const auto field = [&](std::uint64_t& value) {
        if (k + 8 > x + 4 + size) return false;
        value = Le(k, 8);
        k += 8;
        return true;
      };
      std::uint64_t ignored = 0;
      if (unpacked == 0xFFFFFFFF && !field(ignored)) return false;
      if (packed == 0xFFFFFFFF && !field(e.packed)) return false;
      if (local == 0xFFFFFFFF && !field(e.local)) return false;
      return true;
    }
    return false;
  }

  void LookForZip() {
    if (f_.size() < 22) return;
    const std::uint64_t reach = 22 + 0xFFFF + 1023;
    const std::uint64_t first = f_.size() > reach ? f_.size() - reach : 0;
    for (std::uint64_t at = f_.size() - 22 + 1; at-- > first;) {
      if (Sig(at, 0x06054B50) && TryEnd(at)) return;
    }
  }

  // Nothing, or up to 1,023 bytes all 1Ah or all 00h.
  bool OnlyPadding(std::uint64_t from) const {
    if (f_.size() - from > 1023) return false;
    for (std::uint64_t k = from; k < f_.size(); ++k) {
      const std::uint8_t byte = f_[static_cast<std::size_t>(k)];
      if ((byte != 0x1A && byte != 0) || byte != f_[static_cast<std::size_t>(from)]) return false;
    }
    return true;
  }

  // True for an end record that ends the file: its archive is read, or,
  // where its directory cannot be, everything is inside.
  bool TryEnd(std::uint64_t at) {
    const std::uint64_t end = at + 22 + Le(at + 20, 2);
    if (end > f_.size() || !OnlyPadding(end)) return false;
    bool split = Le(at + 4, 2) != 0 || Le(at + 6, 2) != 0;
    std::uint64_t entries = Le(at + 10, 2);
    std::uint64_t size = Le(at + 12, 4);
    std::uint64_t recorded = Le(at + 16, 4);
    std::uint64_t directory_end = at;
    from_ = 0;
    if (at >= 20 && Sig(at - 20, 0x07064B50)) {
      const std::uint64_t stated = Le(at - 12, 8);
      const std::uint64_t before = at - 20;
      std::uint64_t z = Never;
      if (before >= 56 && Sig(before - 56, 0x06064B50)) {
        z = before - 56;
      } else if (stated <= before && before - stated >= 56 && Sig(stated, 0x06064B50)) {
        z = stated;
      } else {
        return true;
      }
      directory_end = z;
      split = Le(z + 16, 4) != 0 || Le(z + 20, 4) != 0;
      entries = Le(z + 32, 8);
      size = Le(z + 40, 8);
      recorded = Le(z + 48, 8);
    }
    if (split || size > directory_end || directory_end - size < recorded) return true;
    const std::uint64_t real = directory_end - size;
    const std::uint64_t shift = real - recorded;
    if (entries > size / 46) return true;
    std::uint64_t first = real;
    std::uint64_t next = real;
    for (std::uint64_t i = 0; i < entries; ++i) {
      Entry e{};
      if (!ReadEntry(next, directory_end, e)) return true;
      e.local = Add(e.local, shift);
      if (Add(e.local, 30) > real) return true;
      first = std::min(first, e.local);
      next = e.next;
    }
    if (entries > 0 && !Sig(first, 0x04034B50)) return true;
    from_ = Never;
    // An archive of no member holds no checksum to break.
    if (entries == 0) return true;
    zip_ = true;
    start_ = first;
    end_ = end;
    directory_ = real;
    directory_end_ = directory_end;
    entries_ = entries;
    shift_ = shift;
    return true;
  }

  std::string Member(std::uint64_t at) const {
    const std::uint64_t end = at + FragmentLen;
    std::uint64_t next = directory_;
    Entry named{};
    bool found = false;
    for (std::uint64_t i = 0; i < entries_; ++i) {
      Entry e{};
      if (!ReadEntry(next, directory_end_, e)) break;
      e.local = Add(e.local, shift_);
      next = e.next;
      if (e.local >= end || Add(Add(e.local, 30 + 2 * 0xFFFF + 24), e.packed) <= at) continue;
      if (!Sig(e.local, 0x04034B50) || !Has(e.local, 30)) break;
      const std::uint64_t member_end =
          Add(Add(e.local, 30 + Le(e.local + 26, 2) + Le(e.local + 28, 2)),
              Add(e.packed, e.descriptor ? 24 : 0));
      if (member_end <= at) continue;
      if (!found || e.local <= at) named = e;
      found = true;
      if (e.local <= at) break;
    }
    std::string name;
    for (std::uint64_t k = 0; found && k < named.name_size && k < 128; ++k) {
      const std::uint8_t byte = f_[static_cast<std::size_t>(named.name_at + k)];
      name += byte < 0x20 || byte == 0x7F ? '?' : static_cast<char>(byte);
    }
    return Shown(name);
  }

  void LookForSignature() {
    if (!Has(0, 6)) return;
    std::uint64_t at = 0;
    if ((f_[static_cast<std::size_t>(0)] == 'M' && f_[static_cast<std::size_t>(1)] == 'Z') ||
        (f_[static_cast<std::size_t>(0)] == 'Z' && f_[static_cast<std::size_t>(1)] == 'M')) {
      const std::uint64_t pages = Le(4, 2);
      const std::uint64_t last = Le(2, 2);
      if (pages == 0) return;
      at = (pages - 1) * 512 + (last == 0 ? 512 : last);
    }
    bool arj = false;
    if (Has(at, 4) && f_[static_cast<std::size_t>(at)] == 0x60 &&
        f_[static_cast<std::size_t>(at + 1)] == 0xEA) {
      const std::uint64_t size = Le(at + 2, 2);
      arj = size != 0 && size <= 2600 && Has(at + 4, size + 4) &&
            Le(at + 4 + size, 4) == Crc32(std::span(f_).subspan(static_cast<std::size_t>(at + 4),
                                                                static_cast<std::size_t>(size)));
    }
    const auto starts = [&](std::string_view mark) {
      return Has(at, 8) &&
             std::memcmp(&f_[static_cast<std::size_t>(at)], mark.data(), mark.size()) == 0;
    };
    using namespace std::string_view_literals;
    const bool lha = Has(at, 8) && f_[static_cast<std::size_t>(at + 2)] == '-' &&
                     f_[static_cast<std::size_t>(at + 3)] == 'l' &&
                     (f_[static_cast<std::size_t>(at + 4)] == 'h' ||
                      f_[static_cast<std::size_t>(at + 4)] == 'z') &&
                     f_[static_cast<std::size_t>(at + 6)] == '-';
    const bool zip_start =
        !zip_ && from_ == Never && Has(at, 4) && (Sig(at, 0x04034B50) || Sig(at, 0x08074B50));
    if (arj || lha || starts("Rar!\x1A\x07"sv) || starts("MSCF\0\0\0\0"sv) ||
        starts("7z\xBC\xAF\x27\x1C"sv) || zip_start) {
      from_ = std::min(from_, at);
    }
  }

  const Bytes& f_;
  std::uint64_t from_ = Never;
  bool zip_ = false;
  std::uint64_t start_ = 0, end_ = 0, directory_ = 0, directory_end_ = 0, entries_ = 0;
  std::uint64_t shift_ = 0;
};

// `reads_images`: the run reads disk images, as one with the member search
// does, and so the marks of one stop no write.
Run WholeRun(const Bytes& file, bool reads_images) {
  Run run{{"Searching FUZZ.EXE"}, {}, file, false};
  const PlainArchive archive(file);
  // Its marks as the whole file shows them at once, however the run's
  // reads cut it; a run that reads no disk image writes into none.
  const bool image = !reads_images && slowtick::ShowsDiskImage(0, file);
  bool found = false;
  bool repaired = false;
  // A copy already repaired is seen wherever it stands, also inside a find
  // repaired just before it; a find never overlaps an earlier one.
  std::size_t next_find = 0;
  for (std::size_t pos = 0; pos + FragmentLen <= file.size(); ++pos) {
    if (FormAt(run.patched, pos, FragmentReplacement)) {
      run.lines.push_back("Already repaired at offset " + std::to_string(pos));
      repaired = true;
    } else if (const bool find = FormAt(run.patched, pos, FragmentPattern);
               (find && pos >= next_find) || (!find && MixedAt(run.patched, pos))) {
      // A half-repaired copy is finished as a find, wherever it stands; it
      // moves the search on no further.
      std::string line = std::string(FoundAt) + std::to_string(pos);
      found = true;
      if (find) next_find = pos + FragmentLen;
      if (image) {
        run.lines.push_back(line + std::string(InImage));
        run.kept = true;
        continue;
      }
      std::string member;
      if (archive.Inside(pos, member)) {
        if (!member.empty()) line += " in the member " + member;
        run.lines.push_back(line + std::string(Refused));
        run.kept = true;
        continue;
      }
      run.lines.push_back(line);
      for (std::size_t k = 0; k < FragmentLen; ++k) {
        if (FragmentMask(k) == 0xFF) run.patched[pos + k] = FragmentReplacement(k);
      }
    } else if (SplitMendAt(run.patched, pos)) {
      repaired = true;
    }
  }
  if (!found) run.lines.emplace_back("No code fragments found in this file");
  if (!found && !repaired) run.packer = PackerOf(file);
  if (!run.packer.empty()) run.lines.emplace_back("(hint)");
  run.lines.emplace_back("Done.");
  run.lines.emplace_back("");
  return run;
}

class Offsets final : public slowtick::ScanListener {
 public:
  slowtick::FindVerdict FragmentFound(std::uint64_t offset) override {
    found.push_back(offset);
    return {};
  }
  std::vector<std::uint64_t> found;
};

[[noreturn]] void Diverged(const char* what, std::size_t size, std::size_t block_size) {
  (void)std::fprintf(stderr, "divergence: %s (file of %zu bytes, block size %zu)\n", what, size,
                     block_size);
  std::abort();
}

// The ports of a dry run with the member search that must stay unused: it
// unpacks nothing and writes no archive anew.
class NoUnpacking final : public slowtick::Unpacking {
 public:
  bool CanUnpack(std::string_view) override { return false; }
  slowtick::UnpackReport Unpack(std::string_view) override { Unused(); }
  slowtick::ScanFile& Unpacked() override { Unused(); }
  slowtick::ReplaceReport Replace(std::string_view) override { Unused(); }
  void Release() override { Unused(); }
  std::string_view Reason(slowtick::FileError) override { Unused(); }

 private:
  [[noreturn]] static void Unused() {
    (void)std::fprintf(stderr, "divergence: a dry run unpacked\n");
    std::abort();
  }
};

class NoReplacer final : public slowtick::ArchiveReplacer {
 public:
  slowtick::ReplaceReport Replace(std::string_view, slowtick::ArchiveContents&) override {
    (void)std::fprintf(stderr, "divergence: a dry run wrote the archive anew\n");
    std::abort();
  }
  std::string_view Reason(slowtick::FileError) override { return "no reason"; }
};

// The archives port, which marks the line where the member search begins:
// the lines before it are the plain pass's, whose texts a find inside an
// archive of a member shares.
class MarkedArchives final : public slowtick::Archives {
 public:
  MarkedArchives(slowtick::Archives& archives, const std::vector<std::string>& lines)
      : archives_(archives), lines_(lines) {}

  slowtick::ScanFile& Begin(slowtick::ScanFile& file) override { return archives_.Begin(file); }
  void Take(slowtick::FileOffset offset, std::span<const std::uint8_t> block) override {
    archives_.Take(offset, block);
  }
  slowtick::ArchiveOpened Open(slowtick::FileError& error, slowtick::ZipUnreadable& why) override {
    return archives_.Open(error, why);
  }
  slowtick::FindPlace Tells(slowtick::FileOffset offset, slowtick::FileError& error) override {
    return archives_.Tells(offset, error);
  }
  slowtick::FileError Search(slowtick::MemberFinds& finds) override {
    mark = lines_.size();
    return archives_.Search(finds);
  }
  bool Changes() override { return archives_.Changes(); }
  slowtick::ReplaceReport Rewrite(std::string_view name) override {
    return archives_.Rewrite(name);
  }
  slowtick::FileError WriteHeld() override { return archives_.WriteHeld(); }
  std::string_view Reason(slowtick::FileError error) override { return archives_.Reason(error); }

  std::size_t mark = ~std::size_t{0};

 private:
  slowtick::Archives& archives_;
  const std::vector<std::string>& lines_;
};

// What the member search told of one member the recipe built.
struct MemberTold {
  std::vector<std::uint64_t> copies;  // its own, found in its data alone
  std::vector<std::uint64_t> finds;   // the offsets its lines name
  bool left = false;
};

bool StartsWith(std::string_view text, std::string_view head) {
  return text.substr(0, head.size()) == head;
}

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool Number(std::string_view text, std::uint64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size();
}

// The dry run with the member search against the plain model `model` of
// the plain run that reads disk images: each copy that the model finds is told once, by the
// plain pass as the plain run tells it, or by the member search in the
// member the recipe stored it in, or that member is named as left; and the
// member search tells no other copy.
void CheckMembers(const Run& model, const Built& built, const std::vector<std::string>& lines,
                  std::size_t mark) {
  const std::size_t size = built.file.size();
  const auto diverged = [size, &lines](const char* what, std::string_view line) {
    (void)std::fprintf(stderr, "divergence: %s: \"%.*s\" (file of %zu bytes); the run's lines:\n",
                       what, static_cast<int>(line.size()), line.data(), size);
    for (const std::string& told : lines) (void)std::fprintf(stderr, "  %s\n", told.c_str());
    std::abort();
  };
  // A line names a member by its name as shown; where two names show
  // alike, a line cannot tell which it names.
  std::map<std::string, std::size_t> named;
  std::vector<std::string> shown;
  std::vector<MemberTold> members(built.members.size());
  for (std::size_t i = 0; i < built.members.size(); ++i) {
    const ZipMember& member = built.members[i];
    shown.push_back(Shown(std::string(member.name.begin(), member.name.end())));
    if (!named.emplace(shown.back(), i).second) return;
    const auto data = std::span(built.file)
                          .subspan(static_cast<std::size_t>(member.Data()),
                                   static_cast<std::size_t>(member.size));
    members[i].copies = Copies(Bytes(data.begin(), data.end()));
  }
  const auto member_of = [&](std::string_view name, std::string_view line) -> MemberTold& {
    const auto it = named.find(std::string(name));
    if (it == named.end()) diverged("a member line names no member the recipe stored", line);
    return members[it->second];
  };
  const auto find_in = [&](MemberTold& member, std::string_view offset, std::string_view line) {
    std::uint64_t at = 0;
    if (!Number(offset, at)) diverged("a member's find without its offset", line);
    if (std::find(member.copies.begin(), member.copies.end(), at) == member.copies.end()) {
      diverged("a member's find that is no copy in its data", line);
    }
    if (std::find(member.finds.begin(), member.finds.end(), at) != member.finds.end()) {
      diverged("a member's copy told twice", line);
    }
    member.finds.push_back(at);
  };

  const std::size_t begin = std::min<std::size_t>(3, lines.size());
  const std::size_t split = std::clamp(mark, begin, lines.size());
  for (std::size_t i = split; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (StartsWith(line, "Error while ")) diverged("the member search failed", line);
    if (StartsWith(line, FoundIn)) {
      const std::string_view rest = line.substr(FoundIn.size());
      const std::size_t at = rest.rfind(" at offset ");
      if (at == std::string_view::npos || !EndsWith(rest, WouldBeRepaired)) {
        diverged("a member's find in another form", line);
      }
      find_in(member_of(rest.substr(0, at), line),
              rest.substr(at + 11, rest.size() - at - 11 - WouldBeRepaired.size()), line);
    } else if (StartsWith(line, FoundAt)) {
      // In an archive inside the member, which it names.
      const std::string_view rest = line.substr(FoundAt.size());
      const std::size_t in = rest.find(InMember);
      if (in == std::string_view::npos || !EndsWith(rest, Refused)) {
        diverged("a member's find in another form", line);
      }
      const std::size_t name = in + InMember.size();
      find_in(member_of(rest.substr(name, rest.size() - name - Refused.size()), line),
              rest.substr(0, in), line);
    } else if (StartsWith(line, "Member ") && line.find(" left as it is: ") != line.npos) {
      member_of(line.substr(7, line.rfind(" left as it is: ") - 7), line).left = true;
    }
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    const MemberTold& member = members[i];
    // One that the search told nothing of is the plain pass's to tell.
    if (!member.left && !member.finds.empty() && member.finds.size() != member.copies.size()) {
      diverged("a copy in the member searched to its end is not told", shown[i]);
    }
  }

  // The plain pass tells every copy that lies in the data of no member
  // the member search told of, as the plain run does.
  const auto told_in_member = [&](std::uint64_t at) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      const ZipMember& member = built.members[i];
      if (member.Data() <= at && at + FragmentLen <= member.Data() + member.size) {
        return members[i].left || !members[i].finds.empty();
      }
    }
    return false;
  };
  std::vector<std::string> want;
  for (const std::string& line : model.lines) {
    if (!StartsWith(line, FoundAt)) continue;
    // The model's own offset: its finds are the scan's, and the copies a
    // stopped run left half repaired besides.
    const std::string_view rest = std::string_view(line).substr(FoundAt.size());
    std::uint64_t at = 0;
    (void)Number(rest.substr(0, rest.find_first_not_of("0123456789")), at);
    if (!told_in_member(at)) {
      want.push_back(EndsWith(line, Refused) ? line : line + std::string(WouldBeRepaired));
    }
  }
  std::vector<std::string> plain;
  for (std::size_t i = begin; i < split; ++i) {
    if (StartsWith(lines[i], "Code fragment found ")) plain.push_back(lines[i]);
  }
  if (plain != want) {
    const auto [have, wanted] = std::mismatch(plain.begin(), plain.end(), want.begin(), want.end());
    diverged(have == plain.end() ? "a copy the plain pass does not tell"
                                 : "a plain find that the plain run does not tell so",
             have == plain.end() ? *wanted : *have);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Recipe recipe(std::span(data, size));
  const std::size_t high = recipe.Byte();
  const std::size_t choice = high << 8 | recipe.Byte();
  // The block size the program uses, or a small one.
  const std::size_t block_size = choice >= 0xF000 ? slowtick::BlockSize : 1 + choice % 4096;
  std::uint32_t seed = 0;
  for (int i = 0; i < 4; ++i) seed = seed << 8 | recipe.Byte();
  const Built built = Build(recipe);
  const Bytes& file = built.file;

  const Find want = Reference(file);
  FuzzFile scanned(file, seed);
  Offsets listener;
  const slowtick::ScanResult result = slowtick::ScanTargetFile(scanned, listener, block_size);

  if (result.failure != slowtick::ScanFailure::None) Diverged("a failure", file.size(), block_size);
  if (listener.found != want.offsets) Diverged("the finds", file.size(), block_size);
  if (result.AnyFound != !want.offsets.empty()) Diverged("AnyFound", file.size(), block_size);
  if (scanned.bytes() != want.patched) Diverged("the bytes", file.size(), block_size);
  if (scanned.writes().size() != want.offsets.size()) {
    Diverged("the number of writes", file.size(), block_size);
  }
  for (std::size_t i = 0; i < want.offsets.size(); ++i) {
    const auto expected = std::pair<std::uint64_t, std::size_t>(
        want.offsets[i] + slowtick::ChangedFirst, slowtick::ChangedEnd - slowtick::ChangedFirst);
    if (scanned.writes()[i] != expected) Diverged("a write", file.size(), block_size);
  }

  const Run model = WholeRun(file, false);
  FuzzFile whole(file, seed);
  slowtick::testing::RecordLines out;
  const std::string_view params[] = {"FUZZ.EXE"};
  const int code = slowtick::RunDialogue(params, slowtick::Platform::Posix, whole, out);
  if (code != (model.kept ? slowtick::ExitNotRepaired : slowtick::ExitDone)) {
    Diverged("the run's exit code", file.size(), block_size);
  }
  // After the banner's three lines; the hint's wording is the dialogue's own,
  // its packer the model's.
  if (out.lines.size() < 3) Diverged("the banner", file.size(), block_size);
  std::vector<std::string> report(out.lines.begin() + 3, out.lines.end());
  const std::string hint = "This program looks packed with " + std::string(model.packer) + ";";
  for (auto& line : report) {
    if (!model.packer.empty() && line.rfind(hint, 0) == 0) line = "(hint)";
  }
  if (report != model.lines) Diverged("the run's lines", file.size(), block_size);
  if (whole.bytes() != model.patched) Diverged("the run's bytes", file.size(), block_size);

  FuzzFile searched(file, seed);
  slowtick::testing::RecordLines lines;
  slowtick::HostedTextReport text(lines);
  NoUnpacking unpacking;
  NoReplacer replacer;
  slowtick::testing::MemoryScratch scratch;
  slowtick::ZipArchives zip(replacer, scratch);
  MarkedArchives archives(zip, lines.lines);
  const std::string_view dry_run[] = {"-n", "FUZZ.EXE"};
  if (slowtick::RunDialogue(dry_run, slowtick::Platform::Posix, searched, text, unpacking,
                            archives) != slowtick::ExitDone) {
    Diverged("the exit code of the run with the member search", file.size(), block_size);
  }
  if (searched.bytes() != file) Diverged("a dry run's bytes", file.size(), block_size);
  CheckMembers(WholeRun(file, true), built, lines.lines, archives.mark);
  return 0;
}
