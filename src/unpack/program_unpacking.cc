#include "unpack/program_unpacking.h"

#include <algorithm>
#include <new>

#include "engine/packer_probe.h"
#include "engine/window_scan.h"

namespace slowtick {
namespace {

/// Enough for every format's backup extension.
constexpr std::size_t MostFormats = 8;

/// Whether `file` holds a byte at `offset`.
FileError HasByte(RepairFile& file, std::uint64_t offset, bool& has) {
  std::uint8_t byte = 0;
  std::size_t count = 0;
  const FileError error = file.ReadAt(offset, std::span(&byte, 1), count);
  has = count == 1;
  return error;
}

/// Sets `size` to the size of `file`, which holds at least `size` bytes.
/// A RepairFile tells no size, but ReadAt tells where it ends: one byte at
/// a time in steps that double and then halve, some sixty reads at most.
FileError SizeOf(RepairFile& file, std::uint64_t& size) {
  // The size is at least `low` and at most `high`.
  std::uint64_t low = size;
  std::uint64_t step = std::uint64_t{1} << 20;
  std::uint64_t high = low + step;
  for (;;) {
    bool has = false;
    if (const FileError error = HasByte(file, high, has)) return error;
    if (!has) break;
    low = high + 1;
    step *= 2;
    high = low + step;
  }
  while (low < high) {
    const std::uint64_t middle = low + (high - low) / 2;
    bool has = false;
    if (const FileError error = HasByte(file, middle, has)) return error;
    if (has) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  size = low;
  return {};
}

}  // namespace

bool ProgramUnpacking::CanUnpack(std::string_view packer) {
  return FindUnpackFormat(packer) != nullptr;
}

UnpackReport ProgramUnpacking::Unpack(std::string_view name) {
  Release();
  unpacked_.reset();
  std::string_view extensions[MostFormats];
  std::size_t count = 0;
  for (const UnpackFormat& format : UnpackFormats()) {
    if (count < MostFormats) extensions[count++] = format.backup_extension;
  }
  const ProgramReplacer::Examined examined =
      replacer_.Examine(name, std::span(extensions).first(count));
  UnpackReport report;
  if (examined.outcome != UnpackReport::Unpacked) {
    report.outcome = examined.outcome;
    report.error = examined.error;
    return report;
  }
  name_of_file_ = examined.file;
  if (const FileError error = file_.Open(name_of_file_, OpenFor::Repair)) {
    report.outcome = UnpackReport::OpenFailed;
    report.error = error;
    return report;
  }
  open_ = true;
  try {
    report = ReadAndUnpack();
  } catch (const std::bad_alloc&) {
    // A file's own bytes may ask for more than the system has; the run
    // says so instead of ending without a word.
    unpacked_.reset();
    report = {};
    report.outcome = UnpackReport::OutOfMemory;
  }
  if (report.outcome != UnpackReport::Unpacked) {
    // Only read: an earlier error is the one to tell.
    const FileError close_error = file_.Close();
    open_ = false;
    if (report.outcome == UnpackReport::NotPacked && close_error) {
      report.outcome = UnpackReport::ReadFailed;
      report.error = close_error;
    }
    return report;
  }
  if (name_of_file_ != name) report.file = name_of_file_;
  return report;
}

UnpackReport ProgramUnpacking::ReadAndUnpack() {
  UnpackReport report;
  PackerProbe probe;
  std::vector<std::uint8_t> packed;
  std::vector<std::uint8_t> block(BlockSize);
  bool ended = false;
  for (;;) {
    if (probe.Settled(packed.size())) {
      const UnpackFormat* format = FindUnpackFormat(probe.Packer());
      if (format == nullptr) break;
      // The packed data that the stub unpacks ends with the load image;
      // what follows stays in the file.
      const auto header = ReadMzHeader(packed);
      if (header && packed.size() >= std::max(header->LoadEnd(), header->ImageStart())) break;
    }
    std::size_t count = 0;
    if (const FileError error = file_.Read(block, count)) {
      report.outcome = UnpackReport::ReadFailed;
      report.error = error;
      return report;
    }
    if (count == 0) {
      ended = true;
      break;
    }
    probe.Take(packed.size(), std::span(block).first(count));
    packed.insert(packed.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(count));
  }
  format_ = FindUnpackFormat(probe.Packer());
  if (format_ == nullptr) return report;
  report.packer = format_->packer;
  std::uint64_t size = packed.size();
  if (!ended) {
    if (const FileError error = SizeOf(file_, size)) {
      report.outcome = UnpackReport::ReadFailed;
      report.error = error;
      return report;
    }
  }
  // The bytes read past the load image come out as the program's appended
  // ones, so the tail in the file starts where the reading stopped.
  UnpackResult result = format_->unpack(packed);
  if (result.damage != UnpackDamage::None) {
    report.outcome = UnpackReport::Damaged;
    report.damage = result.damage;
    return report;
  }
  std::vector<std::uint8_t> head = WriteDosProgram(result.program);
  const std::uint64_t unpacked_size = head.size() + (size - packed.size());
  unpacked_.emplace(std::move(head), file_, packed.size(), unpacked_size);
  report.outcome = UnpackReport::Unpacked;
  report.packed_size = size;
  report.unpacked_size = unpacked_size;
  return report;
}

ReplaceReport ProgramUnpacking::Replace(std::string_view) {
  const ReplaceReport report =
      replacer_.Replace(name_of_file_, format_->backup_extension, *unpacked_);
  // Only read: the replacement's outcome is the one to tell.
  Release();
  return report;
}

void ProgramUnpacking::Release() {
  if (!open_) return;
  (void)file_.Close();
  open_ = false;
}

}  // namespace slowtick
