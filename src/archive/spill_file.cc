/*
 * Keeps a growing file in a vector until a write would end past MostHeld, then moves it to a
 * scratch file and sends later reads and writes there. InflateMember fills such a file, or another
 * ScanFile, block by block from a MemberStream and sorts failures into damage, lack of memory, and
 * read or write errors.
 */
#include "archive/spill_file.h"

#include <algorithm>

namespace slowtick {
namespace {

// Inflated bytes written at a time.
constexpr std::size_t Block = 256 * 1024;

}  // namespace

FileError SpillFile::Read(std::span<std::uint8_t> buffer, std::size_t& count) {
  if (const FileError error = ReadAt(position_, buffer, count)) return error;
  position_ += count;
  return {};
}

FileError SpillFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  const std::uint64_t end = offset + bytes.size();
  // A write ending at exactly 1048576 stays in memory; one byte more spills. scratch_ is set only
  // after the held bytes are copied, so a failure before that leaves held_ and size_ as they were.
  if (!scratch_ && end > MostHeld) {
    std::unique_ptr<ScratchFile> scratch;
    if (const FileError error = files_.Make(scratch)) return error;
    if (const FileError error = scratch->WriteAt(0, held_)) return error;
    scratch_ = std::move(scratch);
    // Swapping with an empty vector releases the memory, where clear() would keep the capacity.
    std::vector<std::uint8_t>().swap(held_);
  }
  if (scratch_) {
    if (const FileError error = scratch_->WriteAt(offset, bytes)) return error;
  } else {
    if (end > held_.size()) held_.resize(static_cast<std::size_t>(end));
    std::copy(bytes.begin(), bytes.end(), held_.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  size_ = std::max(size_, end);
  return {};
}

FileError SpillFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                            std::size_t& count) {
  count = 0;
  if (offset >= size_) return {};
  const auto ask = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size_ - offset));
  if (scratch_) return scratch_->ReadAt(offset, buffer.first(ask), count);
  std::copy_n(held_.begin() + static_cast<std::ptrdiff_t>(offset), ask, buffer.begin());
  count = ask;
  return {};
}

Inflated InflateMember(ScanFile& archive, const ZipEntry& entry, std::uint64_t data,
                       ScanFile& out) {
  Inflated result;
  MemberStream stream(archive, entry, data);
  std::vector<std::uint8_t> block(Block);
  for (std::uint64_t at = 0;;) {
    std::size_t count = 0;
    const FileError error = stream.Read(block, count);
    if (error == MemberDamaged) {
      result.damage = stream.damage();
      return result;
    }
    result.out_of_memory = error == InflateOutOfMemory;
    if (result.out_of_memory) return result;
    if (error) {
      result.error = error;
      return result;
    }
    // The stream reports 0 bytes only after its size and CRC-32 checks pass, so this is the one
    // whole outcome.
    if (count == 0) return result;
    const FileError written = out.WriteAt(at, std::span(block).first(count));
    // A file out of room counts as lack of memory, so error and writing stay unset.
    result.out_of_memory = written == InflateOutOfMemory;
    if (result.out_of_memory) return result;
    if (written) {
      result.error = written;
      result.writing = true;
      return result;
    }
    at += count;
  }
}

}  // namespace slowtick
