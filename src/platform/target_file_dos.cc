#include <algorithm>
#include <array>
#include <cstring>

#include "engine/decimal.h"
#include "platform/dos_system.h"
#include "platform/target_file.h"

namespace slowtick {
namespace {

using dos::Call;
using dos::Offset;
using dos::Registers;

constexpr std::intptr_t NoHandle = -1;

// Errors of this layer, beside DOS's own codes.
constexpr int StoppedByBreak = 0xF0;
constexpr int BeyondFourGiB = 0xF1;

// Open mode 22h: read and write, deny writing to every other open. The
// extended open's flag 1000h lets FAT32 files grow past 2 GiB where the
// DOS allows it.
constexpr std::uint16_t OpenMode = 0x22;
// Open mode 40h: read only, deny nothing, so that a file in use can be checked.
constexpr std::uint16_t CheckMode = 0x40;
constexpr std::uint16_t ExtendedSize = 0x1000;
constexpr std::uint16_t ReadOnlyAttributeBit = 0x01;
constexpr std::uint16_t DirectoryAttribute = 0x10;
constexpr std::uint16_t CharacterDevice = 0x80;

// One call reads at most this much: the count is 16 bits.
constexpr std::size_t MaxTransfer = 0xFE00;

// The DOS error codes, as DOS's own manuals name them: each code's byte,
// its text and a NUL, packed into one string, which takes less of the
// program than a table of codes and string_views.
// clang-format off
constexpr char ReasonTexts[] =
    "\x01" "Invalid function\0"
    "\x02" "File not found\0"
    "\x03" "Path not found\0"
    "\x04" "Too many open files\0"
    "\x05" "Access denied\0"
    "\x06" "Invalid handle\0"
    "\x0C" "Invalid access mode\0"
    "\x0F" "Invalid drive\0"
    "\x13" "Disk is write-protected\0"
    "\x14" "Unknown unit\0"
    "\x15" "Drive not ready\0"
    "\x16" "Unknown command\0"
    "\x17" "Data error (CRC)\0"
    "\x18" "Bad request structure length\0"
    "\x19" "Seek error\0"
    "\x1A" "Unknown media type\0"
    "\x1B" "Sector not found\0"
    "\x1D" "Write fault\0"
    "\x1E" "Read fault\0"
    "\x1F" "General failure\0"
    "\x20" "Sharing violation\0"
    "\x21" "Lock violation\0"
    "\x22" "Invalid disk change\0"
    "\x27" "Disk full\0"
    "\xF0" "Stopped by Ctrl-C\0"
    "\xF1" "Offset beyond 4 GiB\0";
// clang-format on
constexpr std::string_view Reasons(ReasonTexts, sizeof ReasonTexts - 1);

std::uint16_t Handle(std::intptr_t handle) { return static_cast<std::uint16_t>(handle); }

// Moves the file's position to `offset`.
int Seek(std::intptr_t handle, std::uint32_t offset) {
  Registers r;
  r.ax = 0x4200;
  r.bx = Handle(handle);
  r.cx = static_cast<std::uint16_t>(offset >> 16);
  r.dx = static_cast<std::uint16_t>(offset);
  return Call(r);
}

int Tell(std::intptr_t handle, std::uint32_t& offset) {
  Registers r;
  r.ax = 0x4201;
  r.bx = Handle(handle);
  const int error = Call(r);
  offset = std::uint32_t{r.dx} << 16 | r.ax;
  return error;
}

// Reads until `buffer` is full or the file ends: DOS may give less.
int ReadFully(std::intptr_t handle, std::span<std::uint8_t> buffer, std::size_t& count) {
  while (count < buffer.size()) {
    Registers r;
    r.ax = 0x3F00;
    r.bx = Handle(handle);
    r.cx = static_cast<std::uint16_t>(std::min(buffer.size() - count, MaxTransfer));
    r.dx = Offset(buffer.data() + count);
    if (const int error = Call(r)) return error;
    if (r.ax == 0) break;
    count += r.ax;
  }
  return 0;
}

int CloseHandle(std::intptr_t handle) {
  Registers r;
  r.ax = 0x3E00;
  r.bx = Handle(handle);
  return Call(r);
}

// Opens `path` (NUL-terminated) with the extended open where the DOS has it
// (4.0 and later), else with the classic one.
int OpenExisting(const char* path, std::uint16_t mode, std::intptr_t& handle) {
  Registers r;
  r.ax = 0x6C00;
  r.bx = mode | ExtendedSize;
  r.dx = 0x0001;  // open the file if it exists, fail if not
  r.si = Offset(path);
  int error = Call(r);
  if (error == dos::InvalidFunction || error == dos::InvalidAccessMode) {
    r = {};
    r.ax = 0x3D00 | mode;
    r.dx = Offset(path);
    error = Call(r);
  }
  if (error == 0) handle = r.ax;
  return error;
}

}  // namespace

TargetFile::~TargetFile() {
  if (handle_ != NoHandle) (void)CloseHandle(handle_);
}

FileError TargetFile::Open(std::string_view name, OpenFor mode) {
  // DOS takes the name with a NUL at its end; a command tail holds at most
  // 126 characters.
  static std::array<char, 128> path;
  if (name.empty() || name.size() >= path.size()) return {3};
  std::memcpy(path.data(), name.data(), name.size());
  path[name.size()] = '\0';

  // DOS refuses to open a read-only file for writing by itself, but some
  // network redirectors and emulators do not.
  Registers r;
  r.ax = 0x4300;
  r.dx = Offset(path.data());
  if (const int error = Call(r)) return {error};
  if ((r.cx & DirectoryAttribute) != 0) return IsFolder;
  const bool repair = mode == OpenFor::Repair;
  if (repair && (r.cx & ReadOnlyAttributeBit) != 0) return ReadOnlyAttribute;

  std::intptr_t handle = NoHandle;
  if (const int error = OpenExisting(path.data(), repair ? OpenMode : CheckMode, handle)) {
    return {error};
  }
  // A device name such as CON or NUL opens too; it is no file to repair.
  r = {};
  r.ax = 0x4400;
  r.bx = Handle(handle);
  int error = Call(r);
  FileError refused{error};
  if (error == 0 && (r.dx & CharacterDevice) != 0) refused = NotAFile;
  if (refused) {
    (void)CloseHandle(handle);
    return refused;
  }
  handle_ = handle;
  return {};
}

FileError TargetFile::Read(std::span<std::uint8_t> buffer, std::size_t& count) {
  count = 0;
  // Between blocks every find so far is repaired: the place to stop at.
  if (DosBreakPressed != 0) return {StoppedByBreak};
  return {ReadFully(handle_, buffer, count)};
}

FileError TargetFile::WriteAt(FileOffset offset, std::span<const std::uint8_t> bytes) {
  // A write of no bytes would cut the file off at the position.
  if (bytes.empty()) return {};
  if (offset + bytes.size() > 0xFFFFFFFFu) return {BeyondFourGiB};
  written_ = true;
  // DOS has one position for reads and writes: the scan's next read must
  // start where the last one ended.
  std::uint32_t read_position = 0;
  if (const int error = Tell(handle_, read_position)) return {error};
  if (const int error = Seek(handle_, static_cast<std::uint32_t>(offset))) return {error};
  Registers r;
  r.ax = 0x4000;
  r.bx = Handle(handle_);
  r.cx = static_cast<std::uint16_t>(bytes.size());
  r.dx = Offset(bytes.data());
  if (const int error = Call(r)) return {error};
  // DOS reports a full disk by writing fewer bytes than asked.
  if (r.ax < bytes.size()) return {dos::DiskFull};
  if (const int error = Seek(handle_, read_position)) return {error};
  return {};
}

FileError TargetFile::ReadAt(FileOffset offset, std::span<std::uint8_t> buffer,
                             std::size_t& count) {
  count = 0;
  const auto size = static_cast<std::size_t>(
      std::min<std::uint64_t>(buffer.size(), std::uint64_t{0x1'0000'0000} - offset));
  // DOS has one position for reads and writes: the scan's next read must
  // start where its last one ended.
  std::uint32_t read_position = 0;
  if (const int error = Tell(handle_, read_position)) return {error};
  if (const int error = Seek(handle_, static_cast<std::uint32_t>(offset))) return {error};
  if (const int error = ReadFully(handle_, buffer.first(size), count)) return {error};
  if (const int error = Seek(handle_, read_position)) return {error};
  return {};
}

FileError TargetFile::Close() {
  const std::intptr_t handle = handle_;
  handle_ = NoHandle;
  int error = 0;
  if (written_) {
    // Commit (DOS 3.3 and later) writes the buffers and the directory entry;
    // an older DOS, which has no such call, writes them at the close.
    Registers r;
    r.ax = 0x6800;
    r.bx = Handle(handle);
    error = Call(r);
    if (error == dos::InvalidFunction) error = 0;
  }
  if (const int close_error = CloseHandle(handle); error == 0) error = close_error;
  return {error};
}

#ifndef SLOWTICK_DOS
// Built on this machine for the tests of DOS's file layer; the DOS program
// has no sweep that would ask.
bool TargetFile::KnownSize(FileOffset& /*size*/) { return false; }
#endif

std::string_view TargetFile::Reason(FileError error) {
  if (const std::string_view shared = SharedReason(error); !shared.empty()) return shared;
  for (std::size_t at = 0; at < Reasons.size();) {
    const std::size_t end = Reasons.find('\0', at);
    if (static_cast<unsigned char>(Reasons[at]) == error.code) {
      return {Reasons.data() + at + 1, end - at - 1};
    }
    at = end + 1;
  }
  static DecimalBuffer number;
  static std::array<char, 32> text;
  constexpr std::string_view Prefix = "DOS error ";
  const std::string_view digits =
      FormatDecimal(static_cast<FileOffset>(static_cast<unsigned>(error.code)), number);
  std::memcpy(text.data(), Prefix.data(), Prefix.size());
  std::memcpy(text.data() + Prefix.size(), digits.data(), digits.size());
  return {text.data(), Prefix.size() + digits.size()};
}

}  // namespace slowtick
