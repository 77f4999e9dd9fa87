// Differential fuzzing of the scan: the engine over an in-memory file that
// hands out its bytes in reads of random sizes, against a plain masked
// search over the whole buffer (leftmost first, no overlaps). Any difference
// in the finds, the bytes written or the writes themselves aborts.
//
// The input is a recipe: two bytes choose the block size, four seed the read
// sizes, and the rest append pieces to the file: raw bytes, zeros, whole,
// repaired, damaged, cut-off and overlapping fragments.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "fragment_signature.h"
#include "scan_file.h"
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
  Bytes bytes(FragmentPattern.begin(), FragmentPattern.end());
  for (const std::size_t k : {19U, 20U, 31U, 32U}) bytes[k] = recipe.Byte();
  return bytes;
}

Bytes Build(Recipe& recipe) {
  Bytes file;
  const auto append = [&file](std::span<const std::uint8_t> part) {
    file.insert(file.end(), part.begin(), part.end());
  };
  while (!recipe.empty() && file.size() < MaxFileSize) {
    switch (recipe.Byte() % 8) {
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
          if (FragmentMask[k] == 0xFF) f[k] = FragmentReplacement[k];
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
        file.insert(file.end(), 1 + recipe.Byte() % 4, FragmentPattern[0]);
        break;
      case 6: {  // a fragment whose address bytes begin the next one
        Bytes f = Fragment(recipe);
        const std::size_t overlap = 1 + recipe.Byte() % 2;
        std::memcpy(&f[FragmentLen - overlap], FragmentPattern.data(), overlap);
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
      match = (file[pos + k] & FragmentMask[k]) == FragmentPattern[k];
    }
    if (!match) {
      ++pos;
      continue;
    }
    find.offsets.push_back(pos);
    for (std::size_t k = 0; k < FragmentLen; ++k) {
      if (FragmentMask[k] == 0xFF) find.patched[pos + k] = FragmentReplacement[k];
    }
    pos += FragmentLen;
  }
  return find;
}

// The file as the engine sees it: reads of random sizes, and a log of writes.
class FuzzFile final : public slowtick::ScanFile {
 public:
  FuzzFile(Bytes bytes, std::uint32_t seed) : bytes_(std::move(bytes)), rng_(seed) {}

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
  return 0;
}
