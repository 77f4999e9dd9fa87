/*
 * Builds the byte images that the tests search and repair, and gives the tests scratch folders,
 * whole-file reads and writes, and a shell. Filler supplies a base in which no fragment starts,
 * and Put lays known parts over it. Expected results come from the same kind of buffer, patched
 * through PatchFragment in RepairedFragment and Repaired, but written out by hand in Mended. A
 * part that would pass the end of its image throws, as does a file that cannot be read or written,
 * while RunShell reports through its return value.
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

#include "engine/delay_mend.h"
#include "engine/fragment_signature.h"
#include "engine/window_scan.h"

namespace slowtick::testing {

// Both words go in low byte first: a call of 1234h puts 34h at 19 and 12h at 20.
Bytes Fragment(std::uint16_t call, std::uint16_t address) {
  Bytes bytes(FragmentLen);
  for (std::size_t k = 0; k < FragmentLen; ++k) bytes[k] = FragmentPattern(k);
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

std::size_t DelayAt(DelayLayout layout) { return layout == DelayLayout::A ? 563 : 586; }
std::size_t LoopAt(DelayLayout layout) { return layout == DelayLayout::A ? 593 : 618; }

Bytes DelayRoutines(DelayLayout layout, std::uint16_t word, std::uint16_t bios_segment) {
  const std::size_t delay = DelayAt(layout);
  const std::size_t loop = LoopAt(layout);
  Bytes bytes = Filler(loop + LoopLen + 2, 7);
  for (auto& b : bytes) {
    // E8h opens a near call. This must run before the parts are laid, or it would wipe out their
    // own calls.
    if (b == 0xE8) b = 0x90;
  }
  // The displacement counts from the end of the call, at 21, so layout A gives 593 - 21 = 572.
  Put(bytes, 0, Fragment(static_cast<std::uint16_t>(loop - 21), word));
  bytes[FragmentLen] = 0xC3;
  for (std::size_t k = 0; k < DelayLen; ++k) bytes[delay + k] = DelayPattern[k];
  bytes[delay + 10] = static_cast<std::uint8_t>(bios_segment);
  bytes[delay + 11] = static_cast<std::uint8_t>(bios_segment >> 8);
  bytes[delay + DelayWordAt] = static_cast<std::uint8_t>(word);
  bytes[delay + DelayWordAt + 1] = static_cast<std::uint8_t>(word >> 8);
  // Only the low byte of the displacement is set; the high byte stays as DelayPattern has it.
  bytes[delay + DelayCallAt + 1] = static_cast<std::uint8_t>(loop - (delay + DelayCallAt + 3));
  for (std::size_t k = 0; k < LoopLen; ++k) bytes[loop + k] = ShippedLoop[k];
  if (layout == DelayLayout::B) {
    Put(bytes, delay + DelayLen, {0x87, 0xDB});
    Put(bytes, loop + LoopLen, {0x87, 0xDB});
  }
  return bytes;
}

Bytes Mended(Bytes bytes, std::uint64_t offset, DelayLayout layout) {
  // The loop routine lies last, so this one check covers every write below.
  if (offset + LoopAt(layout) + LoopLen > bytes.size()) {
    throw std::out_of_range("Mended past the end");
  }
  // The old displacement has to be read before the copy, which covers bytes 14 to 29. The call
  // then ends at 25 instead of 21, so its displacement drops by 4 to reach the same routine: in
  // layout A 572 becomes 568, and 25 + 568 is still 593.
  const auto at = static_cast<std::size_t>(offset);
  // The mended count loop, written out here rather than taken from the engine.
  const auto call = static_cast<std::uint16_t>((bytes[at + 19] | bytes[at + 20] << 8) - 4);
  // clang-format off
  const Bytes loop_count = {
      0x33, 0xC9, 0x41, 0xB8, 0x6E, 0x00, 0xF7, 0xE1, 0xE8,
      static_cast<std::uint8_t>(call), static_cast<std::uint8_t>(call >> 8),
      0x42, 0x74, 0xF4, 0x90, 0x91};
  // clang-format on
  std::copy(loop_count.begin(), loop_count.end(),
            bytes.begin() + static_cast<std::ptrdiff_t>(at + 14));
  const std::size_t delay = at + DelayAt(layout) + DelayMendAt;
  bytes[delay] = 0xF7;  // MUL AX
  bytes[delay + 1] = 0xE0;
  bytes[at + LoopAt(layout) + 1] = 0x10;  // SUB AX,16
  return bytes;
}

Bytes Filler(std::size_t size, std::uint32_t seed) {
  // The standard fixes this generator's sequence, so a seed gives the same bytes on every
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
    // The child leaves by _exit, so it neither runs the parent's exit handlers nor flushes its
    // copied buffers.
    if (null < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(127);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  // A failed fork or wait gives -1 too.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TempDir::TempDir() {
  // mkdtemp writes the final name over the X's, so it needs a buffer it may change.
  std::string templ = (std::filesystem::temp_directory_path() / "slowtick-test-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  // With an error code, remove_all reports a failed removal there instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream failed as well, so this one test covers both steps.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace slowtick::testing
