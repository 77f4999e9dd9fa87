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
