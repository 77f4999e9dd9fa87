#include "driver.h"

#include <cstdint>
#include <string_view>
#include <system_error>

#include "packer_hint.h"
#include "target_file.h"
#include "window_scan.h"

namespace slowtick {
namespace {

// Lines end in CR LF on every platform, as DOS users' tools expect.
class Console {
 public:
  explicit Console(std::FILE* out) : out_(out) {}

  Console& operator<<(std::string_view text) {
    // A failed write sets the stream's error flag, which Failed() reads.
    (void)std::fwrite(text.data(), 1, text.size(), out_);
    return *this;
  }
  Console& operator<<(std::uint64_t number) { return *this << std::to_string(number); }
  void EndLine() { *this << "\r\n"; }
  void Line(std::string_view text) { (*this << text).EndLine(); }

  /// True once anything written so far is known to be lost.
  bool Failed() { return std::fflush(out_) != 0 || std::ferror(out_) != 0; }

 private:
  std::FILE* out_;
};

class ReportFinds final : public ScanListener {
 public:
  ReportFinds(Console& console, PackerProbe& probe) : console_(console), probe_(probe) {}
  void FragmentFound(std::uint64_t offset) override {
    (console_ << "Code fragment found at offset " << offset).EndLine();
  }
  void AlreadyRepaired(std::uint64_t offset) override {
    (console_ << "Already repaired at offset " << offset).EndLine();
  }
  void BlockRead(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    probe_.Take(offset, bytes);
  }

 private:
  Console& console_;
  PackerProbe& probe_;
};

void ReportFileError(Console& console, std::string_view doing, const std::string& name,
                     const std::error_code& ec) {
  (console << "Error while " << doing << " the file " << name << ": " << ec.message()).EndLine();
  console.EndLine();
}

int Finish(Console& console, int code) {
  return console.Failed() && code == ExitDone ? ExitFileError : code;
}

int Repair(Console& console, const std::string& name) {
  TargetFile file;
  if (file.Open(name)) {
    (console << "Error while opening the file " << name << " either this file is read-only,"
             << " opened by another task, or does not exist.")
        .EndLine();
    console.EndLine();
    return ExitFileError;
  }
  (console << "Searching " << name).EndLine();

  PackerProbe probe;
  ReportFinds report(console, probe);
  const ScanResult result = ScanTargetFile(file, report);
  // Closed after a failed pass too, so that the repairs written before the
  // failure are flushed; the pass's own error is the one to report.
  const std::error_code close_error = file.Close();
  if (result.failure != ScanFailure::None) {
    ReportFileError(console, result.failure == ScanFailure::Read ? "reading" : "writing", name,
                    result.error);
    return ExitFileError;
  }
  if (close_error) {
    ReportFileError(console, "closing", name, close_error);
    return ExitFileError;
  }
  if (!result.AnyFound) console.Line("No code fragments found in this file");
  // A packed program shows neither form; only its unpacked code can be repaired.
  if (const std::string_view packer = probe.Packer();
      !result.AnyFound && !result.AnyAlreadyRepaired && !packer.empty()) {
    (console << "This program looks packed with " << packer
             << "; unpack it, then repair the unpacked file")
        .EndLine();
  }
  console.Line("Done.");
  console.EndLine();
  return ExitDone;
}

}  // namespace

int RunSlowtick(std::span<const std::string> params, std::FILE* out) {
  Console console(out);
  console.Line("Fixup program for the \"Runtime Error 200 On Fast CPU Bug\"");
  console.Line("slowtick " SLOWTICK_VERSION ", free software under the MIT License");
  console.EndLine();
  if (params.size() != 1) {
    console.Line("  Usage:  slowtick.exe filename.ext");
    console.EndLine();
    console.Line("  Where filename.ext is the program, overlay, or unit to fix.");
    console.EndLine();
    return Finish(console, ExitUsage);
  }
  return Finish(console, Repair(console, params[0]));
}

}  // namespace slowtick
