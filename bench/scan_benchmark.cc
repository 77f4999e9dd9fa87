// The scan and the candidate filter in memory, without the file system, in
// bytes per second: what the scan costs on top of reading the file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "engine/fragment_search.h"
#include "engine/fragment_signature.h"
#include "engine/scan_file.h"
#include "engine/window_scan.h"

namespace slowtick {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t InputSize = 64 << 20;

enum Input { Random, CommonBFh };

// The end-to-end benchmark's inputs, scaled down: random bytes, or random
// bytes with BFh one byte in 64 and a copy of the fragment's first 2 to 30
// bytes every 4 KiB on average; either with a fragment every 10 MiB.
Bytes MakeInput(Input input) {
  std::mt19937_64 rng(64);
  Bytes bytes(InputSize);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  if (input == CommonBFh) {
    for (auto& b : bytes) {
      if (b >= 1 && b <= 3) b = 0xBF;
    }
    for (std::size_t n = InputSize / 4096; n > 0; --n) {
      const std::size_t length = 2 + rng() % 29;
      const std::size_t at = rng() % (InputSize - FragmentLen);
      for (std::size_t k = 0; k < length; ++k) bytes[at + k] = FragmentPattern(k);
      if (FragmentMask(length) == 0xFF) bytes[at + length] = ~FragmentPattern(length) & 0xFF;
    }
  }
  for (std::size_t at = 5 << 20; at + FragmentLen <= InputSize; at += 10 << 20) {
    for (std::size_t k = 0; k < FragmentLen; ++k) bytes[at + k] = FragmentPattern(k);
  }
  return bytes;
}

const Bytes& InputBytes(Input input) {
  static const Bytes random = MakeInput(Random);
  static const Bytes common_bfh = MakeInput(CommonBFh);
  return input == Random ? random : common_bfh;
}

// Serves the same bytes on every pass and drops the repairs, so that each
// pass finds the same fragments.
class ReplayFile final : public ScanFile {
 public:
  explicit ReplayFile(const Bytes& bytes) : bytes_(bytes) {}
  FileError Read(std::span<std::uint8_t> buffer, std::size_t& count) override {
    count = std::min(buffer.size(), bytes_.size() - position_);
    std::memcpy(buffer.data(), bytes_.data() + position_, count);
    position_ += count;
    return {};
  }
  FileError WriteAt(std::uint64_t, std::span<const std::uint8_t>) override { return {}; }
  FileError ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                   std::size_t& count) override {
    count =
        offset >= bytes_.size() ? 0 : std::min<std::size_t>(buffer.size(), bytes_.size() - offset);
    std::memcpy(buffer.data(), bytes_.data() + offset, count);
    return {};
  }

 private:
  const Bytes& bytes_;
  std::size_t position_ = 0;
};

class CountingListener final : public ScanListener {
 public:
  FindVerdict FragmentFound(std::uint64_t) override {
    ++finds;
    return {};
  }
  std::size_t finds = 0;
};

// args: input, block size
void BM_Scan(benchmark::State& state) {
  const Bytes& bytes = InputBytes(static_cast<Input>(state.range(0)));
  const auto block_size = static_cast<std::size_t>(state.range(1));
  for (auto _ : state) {
    ReplayFile file(bytes);
    CountingListener listener;
    benchmark::DoNotOptimize(ScanTargetFile(file, listener, block_size));
    benchmark::DoNotOptimize(listener.finds);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Scan)
    ->ArgNames({"input", "block"})
    ->ArgsProduct({{Random, CommonBFh}, benchmark::CreateRange(4 << 10, 4 << 20, 4)});

// args: input, filter path. One block of the input, which stays in the
// cache as the window does, so that memory speed does not hide the filter's.
void BM_Filter(benchmark::State& state) {
  const auto bytes = std::span(InputBytes(static_cast<Input>(state.range(0)))).first(BlockSize);
  const auto path = static_cast<FilterPath>(state.range(1));
  const auto paths = AvailableFilterPaths();
  if (std::find(paths.begin(), paths.end(), path) == paths.end()) {
    state.SkipWithError("filter path not available here");
    return;
  }
  for (auto _ : state) {
    std::size_t candidates = 0;
    for (std::size_t pos = 0; (pos = FindCandidateWith(path, bytes, pos)) != NoCandidate; ++pos) {
      ++candidates;
    }
    benchmark::DoNotOptimize(candidates);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Filter)
    ->ArgNames({"input", "path"})
    ->ArgsProduct({{Random, CommonBFh},
                   {static_cast<int>(FilterPath::Scalar), static_cast<int>(FilterPath::Sse2),
                    static_cast<int>(FilterPath::Avx2)}});

}  // namespace
}  // namespace slowtick

BENCHMARK_MAIN();
