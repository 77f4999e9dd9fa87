#include "unpack/program_unpacking.h"

#include "engine/packer_probe.h"
#include "engine/window_scan.h"

namespace slowtick {

bool ProgramUnpacking::CanUndo(std::string_view packer) {
  return FindUnpackFormat(packer) != nullptr;
}

UnpackReport ProgramUnpacking::Unpack(std::string_view name) {
  UnpackReport report;
  if (const FileError error = file_.Open(name)) {
    report.outcome = UnpackReport::OpenFailed;
    report.error = error;
    return report;
  }
  packed_.clear();
  unpacked_.reset();
  PackerProbe probe;
  std::vector<std::uint8_t> block(BlockSize);
  for (;;) {
    if (probe.Settled(packed_.size()) && FindUnpackFormat(probe.Packer()) == nullptr) break;
    std::size_t count = 0;
    if (const FileError error = file_.Read(block, count)) {
      (void)file_.Close();  // only read: the read's error is the one to tell
      report.outcome = UnpackReport::ReadFailed;
      report.error = error;
      return report;
    }
    if (count == 0) break;
    probe.Take(packed_.size(), std::span(block).first(count));
    packed_.insert(packed_.end(), block.begin(),
                   block.begin() + static_cast<std::ptrdiff_t>(count));
  }
  if (const FileError error = file_.Close()) {
    report.outcome = UnpackReport::ReadFailed;
    report.error = error;
    return report;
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

ReplaceReport ProgramUnpacking::Replace(std::string_view name) {
  return replacer_.Replace(name, format_->backup_extension, packed_, unpacked_->bytes());
}

}  // namespace slowtick
