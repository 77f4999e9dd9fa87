#include "platform/copied_contents.h"

#include <algorithm>
#include <vector>

#include "platform/file_calls.h"

namespace slowtick {

RewriteResult CopiedContents::Write(ScanFile& out) {
  RewriteResult result;
  result.step = RewriteStep::Writing;
  result.size = head_.size() + count_;
  const auto failed = [&result](FileError error) {
    result.error = error;
    return result;
  };
  if (const FileError error = out.WriteAt(0, head_)) return failed(error);
  std::vector<std::uint8_t> buffer(
      static_cast<std::size_t>(std::min<std::uint64_t>(CopyBlock, count_)));
  const std::uint64_t end = start_ + count_;
  std::uint64_t data = 0;
  std::uint64_t hole = 0;
  for (std::uint64_t at = start_; at < end && NextData(from_, at, end, data, hole);) {
    for (at = data; at < hole;) {
      const auto ask = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), hole - at));
      std::size_t got = 0;
      if (const FileError error = ReadAllAt(from_, at, std::span(buffer).first(ask), got)) {
        return failed(error);
      }
      // The file is held, so it cannot shrink meanwhile.
      if (got == 0) return failed(FileEnded);
      if (const FileError error =
              out.WriteAt(head_.size() + (at - start_), std::span(buffer).first(got))) {
        return failed(error);
      }
      at += got;
    }
  }
  for (const Patch& patch : patches_) {
    if (const FileError error = out.WriteAt(patch.offset, patch.bytes)) return failed(error);
  }
  return result;
}

}  // namespace slowtick
