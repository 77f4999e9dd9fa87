/*
 * Supplies the tests with byte vectors, scratch files and a way to run shell commands. Fragment
 * lays down the engine's pattern and sets its wildcard bytes; RepairedFragment and Repaired run
 * the engine's PatchFragment over such bytes. Filler gives the ground into which Put places
 * fragments. Put and Repaired throw rather than write past a vector's end.
 */
#include "testing/test_files.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "engine/fragment_signature.h"
#include "engine/window_scan.h"

namespace slowtick::testing {

Bytes Fragment(std::uint16_t call, std::uint16_t address) {
  Bytes bytes(FragmentLen);
  for (std::size_t k = 0; k < FragmentLen; ++k) bytes[k] = FragmentPattern(k);
  // Both words go low byte first: a call of 1234h puts 34h at 19 and 12h at 20.
  bytes[19] = static_cast<std::uint8_t>(call & 0xFF);
  bytes[20] = static_cast<std::uint8_t>(call >> 8);
  bytes[31] = static_cast<std::uint8_t>(address & 0xFF);
  bytes[32] = static_cast<std::uint8_t>(address >> 8);
  return bytes;
}

Bytes RepairedFragment(std::uint16_t call, std::uint16_t address) {
  Bytes bytes = Fragment(call, address);
  PatchFragment(std::span<std::uint8_t, FragmentLen>(bytes.data(), FragmentLen));
  return bytes;
}

Bytes Filler(std::size_t size, std::uint32_t seed) {
  // The standard fixes this generator's sequence, so one seed gives the same bytes on every
  // platform.
  std::mt19937 rng(seed);
  Bytes bytes(size);
  for (auto& b : bytes) {
    b = static_cast<std::uint8_t>(rng());
    if (b == FragmentPattern(0)) b = 0;
  }
  return bytes;
}

Bytes Repaired(Bytes bytes, const std::vector<std::uint64_t>& offsets) {
  for (const auto offset : offsets) {
    if (offset + FragmentLen > bytes.size()) throw std::out_of_range("Repaired past the end");
    PatchFragment(std::span<std::uint8_t, FragmentLen>(bytes.data() + offset, FragmentLen));
  }
  return bytes;
}

void Put(Bytes& bytes, std::uint64_t offset, const Bytes& part) {
  if (offset + part.size() > bytes.size()) throw std::out_of_range("Put past the end");
  std::copy(part.begin(), part.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

int RunShell(const std::string& command) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    // _exit ends the child without running exit handlers or flushing stdio buffers copied from the
    // parent. The shell also gives 127 for a command it cannot find.
    if (null < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(127);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  // A failed fork or wait gives -1 as well.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "slowtick-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs a string it can change.
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  // With an error_code a failed removal is reported here instead of thrown out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace slowtick::testing
