#include "unpack/program_unpacking.h"

#include <new>

#include "engine/packer_probe.h"
#include "engine/window_scan.h"

namespace slowtick {
namespace {

/// Enough for every format's backup extension.
constexpr std::size_t MostFormats = 8;

}  // namespace

bool ProgramUnpacking::CanUndo(std::string_view packer) {
  return FindUnpackFormat(packer) != nullptr;
}

UnpackReport ProgramUnpacking::Unpack(std::string_view name) {
  Release();
  packed_.clear();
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
  if (const FileError error = file_.Open(name_of_file_)) {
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
    packed_ = {};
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
  std::vector<std::uint8_t> block(BlockSize);
  for (;;) {
    if (probe.Settled(packed_.size()) && FindUnpackFormat(probe.Packer()) == nullptr) break;
    std::size_t count = 0;
    if (const FileError error = file_.Read(block, count)) {
      report.outcome = UnpackReport::ReadFailed;
      report.error = error;
      return report;
    }
    if (count == 0) break;
    probe.Take(packed_.size(), std::span(block).first(count));
    packed_.insert(packed_.end(), block.begin(),
                   block.begin() + static_cast<std::ptrdiff_t>(count));
  }
  format_ = FindUnpackFormat(probe.Packer());
  if (format_ == nullptr) return report;
  report.packer = format_->packer;
  UnpackResult result = format_->unpack(packed_);
  if (result.damage != UnpackDamage::None) {
    report.outcome = UnpackReport::Damaged;
    report.damage = result.damage;
    return report;
  }
  unpacked_.emplace(WriteDosProgram(result.program));
  report.outcome = UnpackReport::Unpacked;
  report.packed_size = packed_.size();
  report.unpacked_size = unpacked_->bytes().size();
  return report;
}

ReplaceReport ProgramUnpacking::Replace(std::string_view) {
  const ReplaceReport report =
      replacer_.Replace(name_of_file_, format_->backup_extension, packed_, unpacked_->bytes());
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
