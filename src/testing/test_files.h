// Helpers shared by the tests: fragments, filler bytes and scratch files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace slowtick::testing {

using Bytes = std::vector<std::uint8_t>;

/// An unrepaired fragment with the given wildcard bytes (call displacement
/// and variable address).
Bytes Fragment(std::uint16_t call = 0x1234, std::uint16_t address = 0x5678);

/// The same fragment as the repair leaves it.
Bytes RepairedFragment(std::uint16_t call = 0x1234, std::uint16_t address = 0x5678);

/// The two layouts of a runtime library's fragment, Delay and loop routine:
/// Delay 563 bytes after the fragment's start and the loop routine right
/// after it, or (B) 586 and 618, with a two-byte filler after each.
enum class DelayLayout { A, B };

/// Where Delay and the loop routine start, counted from the fragment's start.
std::size_t DelayAt(DelayLayout layout);
std::size_t LoopAt(DelayLayout layout);

/// A shipped fragment, Delay and loop routine in `layout`, from the
/// fragment's first byte to the end of the loop routine and its filler,
/// with filler between that holds no call. The fragment stores the word
/// at `word`, which Delay reads; Delay takes the BIOS segment from the word
/// at `bios_segment`. A `ret` follows the fragment, so that it can be called.
Bytes DelayRoutines(DelayLayout layout, std::uint16_t word = 0x5678,
                    std::uint16_t bios_segment = 0x5670);

/// `bytes` with the copy of DelayRoutines at `offset` mended whole.
Bytes Mended(Bytes bytes, std::uint64_t offset, DelayLayout layout);

/// `size` pseudo-random bytes from `seed` that hold no BFh byte, so no
/// fragment can start in them by chance.
Bytes Filler(std::size_t size, std::uint32_t seed = 1);

/// `bytes` as the repair should leave them: the fragment at each of
/// `offsets` repaired, and nothing else changed.
Bytes Repaired(Bytes bytes, const std::vector<std::uint64_t>& offsets);

/// Copies `part` into `bytes` at `offset`.
void Put(Bytes& bytes, std::uint64_t offset, const Bytes& part);

/// A fresh folder that is removed with everything in it at the end of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void WriteFile(const std::filesystem::path& path, const Bytes& bytes);

/// Runs `command` with /bin/sh, its output dropped; its exit status, or -1
/// when it ended by a signal.
int RunShell(const std::string& command);
Bytes ReadFile(const std::filesystem::path& path);

}  // namespace slowtick::testing
