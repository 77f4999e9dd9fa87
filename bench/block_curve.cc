// Times ScanTargetFile over one real file for each block size from 4 KiB to
// 4 MiB, alternating the sizes over several passes, and prints the median
// pass per size. Repairs are dropped, so every pass sees the same bytes and
// the file is never written. Run it on a file that is in the page cache.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/window_scan.h"
#include "platform/target_file.h"

namespace {

// Reads through the file on disk; drops the repairs.
class ReadOnlyFile final : public slowtick::ScanFile {
 public:
  explicit ReadOnlyFile(slowtick::TargetFile& file) : file_(file) {}
  slowtick::FileError Read(std::span<std::uint8_t> buffer, std::size_t& count) override {
    return file_.Read(buffer, count);
  }
  slowtick::FileError WriteAt(std::uint64_t, std::span<const std::uint8_t>) override { return {}; }
  slowtick::FileError ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                             std::size_t& count) override {
    return file_.ReadAt(offset, buffer, count);
  }

 private:
  slowtick::TargetFile& file_;
};

class CountingListener final : public slowtick::ScanListener {
 public:
  slowtick::FindVerdict FragmentFound(std::uint64_t) override {
    ++finds;
    return {};
  }
  std::size_t finds = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: slowtick_block_curve FILE [PASSES]\n");
    return 2;
  }
  const std::string name = argv[1];
  const int passes = argc == 3 ? std::max(1, std::atoi(argv[2])) : 5;
  std::vector<std::size_t> sizes;
  for (std::size_t size = 4 << 10; size <= slowtick::MaxBlockSize; size *= 2) sizes.push_back(size);
  std::vector<std::vector<double>> seconds(sizes.size());
  std::error_code size_error;
  const std::uintmax_t file_size = std::filesystem::file_size(name, size_error);
  std::size_t finds = 0;
  for (int pass = 0; pass < passes; ++pass) {
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      slowtick::TargetFile target;
      if (auto ec = target.Open(name, slowtick::OpenFor::Repair)) {
        std::fprintf(stderr, "cannot open %s: %s\n", name.c_str(),
                     std::string(target.Reason(ec)).c_str());
        return 1;
      }
      ReadOnlyFile file(target);
      CountingListener listener;
      const auto start = std::chrono::steady_clock::now();
      const slowtick::ScanResult result = slowtick::ScanTargetFile(file, listener, sizes[i]);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      const slowtick::FileError ec = result.error ? result.error : target.Close();
      if (ec) {
        std::fprintf(stderr, "cannot read %s: %s\n", name.c_str(),
                     std::string(target.Reason(ec)).c_str());
        return 1;
      }
      seconds[i].push_back(took.count());
      finds = listener.finds;
    }
  }
  std::printf("%s: %llu bytes, %zu finds, median of %d passes\n", name.c_str(),
              static_cast<unsigned long long>(file_size), finds, passes);
  std::printf("| block | ms | GB/s |\n|---:|---:|---:|\n");
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    std::sort(seconds[i].begin(), seconds[i].end());
    const double median = seconds[i][seconds[i].size() / 2];
    std::printf("| %zu KiB | %.1f | %.2f |\n", sizes[i] >> 10, median * 1e3,
                static_cast<double>(file_size) / median / 1e9);
  }
  return 0;
}
