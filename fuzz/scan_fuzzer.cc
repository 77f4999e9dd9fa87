// Differential fuzzing of the engine over an in-memory file that hands out
// its bytes in reads of random sizes, against plain models that look at the
// whole buffer at once. The scan against a masked search (leftmost first, no
// overlaps): the finds, the bytes written and the writes themselves. Then the
// whole run of the dialogue: every line, the packer hint among them, and the
// repaired bytes. Any difference aborts.
//
// The input is a recipe: two bytes choose the block size, four seed the read
// sizes, and the rest append pieces to the file: raw bytes, zeros, whole,
// repaired, damaged, cut-off and overlapping fragments, EXE headers and
// packers' marks.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dialogue.h"
#include "fragment_signature.h"
#include "record_lines.h"
#include "window_scan.h"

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

// The fields of an EXE header that the packer probe reads, from the recipe,
// with one packer's mark in the header's free bytes or none.
Bytes Header(Recipe& recipe) {
  Bytes header(0x40);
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
  return header;
}

Bytes Build(Recipe& recipe) {
  Bytes file;
  const auto append = [&file](std::span<const std::uint8_t> part) {
    file.insert(file.end(), part.begin(), part.end());
  };
  while (!recipe.empty() && file.size() < MaxFileSize) {
    const std::uint8_t piece = recipe.Byte();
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
  return file;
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

// The file as the engine sees it: reads of random sizes, and a log of writes.
class FuzzFile final : public slowtick::RepairFile {
 public:
  FuzzFile(Bytes bytes, std::uint32_t seed) : bytes_(std::move(bytes)), rng_(seed) {}

  slowtick::FileError Open(std::string_view) override { return {}; }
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

// The plain model of the whole run: the report's lines between the banner
// and "Done.", with the packer named where the hint stands, and the bytes.
struct Run {
  std::vector<std::string> lines;
  std::string_view packer;
  Bytes patched;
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
  if (holds(0x1C, "LZ09") || holds(0x1C, "LZ91")) return "LZEXE";
  if (holds(0x1E, "PKLITE") || holds(0x1E, "PKlite")) return "PKLITE";
  if (holds(0x1C, "diet")) return "DIET";
  if (holds(0x12, "\x9D\x89") && (holds(87, "dlz") || holds(107, "dlz") || holds(108, "dlz"))) {
    return "DIET";
  }
  const std::uint64_t image = std::uint64_t{word(0x08)} * 16;
  const std::uint32_t ip = word(0x14);
  if ((ip == 0x10 || ip == 0x12) && holds(image + std::uint64_t{word(0x16)} * 16 + ip - 2, "RB")) {
    return "EXEPACK";
  }
  for (std::uint64_t at = image; at < image + 4096; ++at) {
    if (holds(at, "UPX!") && at + 4 <= image + 4096) return "UPX";
  }
  return {};
}

Run WholeRun(const Bytes& file) {
  Run run{{"Searching FUZZ.EXE"}, {}, file};
  bool found = false;
  bool repaired = false;
  // A copy already repaired is seen wherever it stands, also inside a find
  // repaired just before it; a find never overlaps an earlier one.
  std::size_t next_find = 0;
  for (std::size_t pos = 0; pos + FragmentLen <= file.size(); ++pos) {
    if (FormAt(run.patched, pos, FragmentReplacement)) {
      run.lines.push_back("Already repaired at offset " + std::to_string(pos));
      repaired = true;
    } else if (pos >= next_find && FormAt(run.patched, pos, FragmentPattern)) {
      run.lines.push_back("Code fragment found at offset " + std::to_string(pos));
      found = true;
      for (std::size_t k = 0; k < FragmentLen; ++k) {
        if (FragmentMask(k) == 0xFF) run.patched[pos + k] = FragmentReplacement(k);
      }
      next_find = pos + FragmentLen;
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
  void FragmentFound(std::uint64_t offset) override { found.push_back(offset); }
  std::vector<std::uint64_t> found;
};

[[noreturn]] void Diverged(const char* what, std::size_t size, std::size_t block_size) {
  (void)std::fprintf(stderr, "divergence: %s (file of %zu bytes, block size %zu)\n", what, size,
                     block_size);
  std::abort();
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
  const Bytes file = Build(recipe);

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

  const Run model = WholeRun(file);
  FuzzFile whole(file, seed);
  slowtick::testing::RecordLines out;
  const std::string_view params[] = {"FUZZ.EXE"};
  const int code = slowtick::RunDialogue(params, slowtick::Switches::Dashes, whole, out);
  if (code != slowtick::ExitDone) Diverged("the run's exit code", file.size(), block_size);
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
  return 0;
}
