// The page's entry into the engine: one repair of the file that the page's
// worker holds, read block by block through the same scan as on disk.
#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <system_error>

#include "packer_hint.h"
#include "scan_file.h"
#include "window_scan.h"

// Answered by the worker (slowtick_library.js). Offsets cross as doubles,
// which hold every file offset a browser can reach.
extern "C" {
/// Reads up to `size` bytes at `offset` into `buffer`; the count read, or -1
/// when the browser could not read the file.
int slowtick_read(double offset, std::uint8_t* buffer, std::size_t size);
/// Keeps `size` repaired bytes for file offset `offset`.
void slowtick_write(double offset, const std::uint8_t* bytes, std::size_t size);
/// Tells of a fragment found at `offset`.
void slowtick_found(double offset);
/// Tells of a fragment at `offset` that a repair already changed.
void slowtick_already_repaired(double offset);
/// Tells the name of the packer that seems to hide the program's code.
void slowtick_packed(const char* name, std::size_t size);
}

namespace {

// The chosen file, which the browser can only read: writes are kept by the
// worker and laid over the original when it hands back the repaired file.
class BrowserFile final : public slowtick::ScanFile {
 public:
  std::error_code Read(std::span<std::uint8_t> buffer, std::size_t& count) override {
    const int read = slowtick_read(static_cast<double>(position_), buffer.data(), buffer.size());
    if (read < 0) {
      count = 0;
      return std::make_error_code(std::errc::io_error);
    }
    count = static_cast<std::size_t>(read);
    position_ += count;
    return {};
  }

  /// Accepts only bytes already read, each write after the previous one: the
  /// worker lays the writes over the original in order, and bytes still to
  /// be read come from the original. So the length never changes either.
  std::error_code WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    if (offset < written_end_ || offset > position_ || bytes.size() > position_ - offset) {
      return std::make_error_code(std::errc::invalid_argument);
    }
    slowtick_write(static_cast<double>(offset), bytes.data(), bytes.size());
    written_end_ = offset + bytes.size();
    return {};
  }

 private:
  std::uint64_t position_ = 0;
  std::uint64_t written_end_ = 0;
};

class ForwardFinds final : public slowtick::ScanListener {
 public:
  void FragmentFound(std::uint64_t offset) override { slowtick_found(static_cast<double>(offset)); }
  void AlreadyRepaired(std::uint64_t offset) override {
    slowtick_already_repaired(static_cast<double>(offset));
  }
  void BlockRead(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    probe.Take(offset, bytes);
  }

  slowtick::PackerProbe probe;
};

}  // namespace

/// Repairs the worker's file. Returns the ScanFailure that stopped the pass
/// as a number: 0 none, 1 a read, 2 a write.
extern "C" EMSCRIPTEN_KEEPALIVE int slowtick_repair() {
  BrowserFile file;
  ForwardFinds finds;
  const slowtick::ScanResult result = slowtick::ScanTargetFile(file, finds);
  // As on the command line: a packed program shows neither form.
  if (const std::string_view packer = finds.probe.Packer();
      result.failure == slowtick::ScanFailure::None && !result.AnyFound &&
      !result.AnyAlreadyRepaired && !packer.empty()) {
    slowtick_packed(packer.data(), packer.size());
  }
  return static_cast<int>(result.failure);
}
