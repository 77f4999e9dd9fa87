#include "window_scan.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "fragment_search.h"
#include "fragment_signature.h"

namespace slowtick {
namespace {

// The last FragmentLen - 1 bytes of each block are carried over in front of
// the next one, so that a fragment that straddles two reads is seen whole.
constexpr std::size_t Carry = FragmentLen - 1;

// Static so that a run allocates nothing; only the pages a block touches are
// ever mapped.
std::array<std::uint8_t, Carry + MaxBlockSize> Window;

}  // namespace

void PatchFragment(std::span<std::uint8_t, FragmentLen> fragment) {
  for (std::size_t k = 0; k < FragmentLen; ++k) {
    if (FragmentMask[k] == 0xFF) fragment[k] = FragmentReplacement[k];
  }
}

std::error_code WriteBack(ScanFile& file, std::uint64_t offset,
                          std::span<const std::uint8_t, FragmentLen> fragment) {
  const std::uint64_t at = offset + ChangedFirst;
  const std::error_code ec =
      file.WriteAt(at, fragment.subspan<ChangedFirst, ChangedEnd - ChangedFirst>());
  if (ec) {
    // A write that failed part way (short, then the disk was full) leaves the
    // fragment half repaired, and such code can still fault. The bytes it
    // replaced are the pattern's own, so put them back; when that fails too,
    // the first error is the one to report.
    (void)file.WriteAt(
        at, std::span(FragmentPattern).subspan<ChangedFirst, ChangedEnd - ChangedFirst>());
  }
  return ec;
}

ScanResult ScanTargetFile(ScanFile& file, ScanListener& listener, std::size_t block_size) {
  block_size = std::clamp<std::size_t>(block_size, 1, MaxBlockSize);
  ScanResult result;
  // Window[0, BlockStart) holds bytes carried over from earlier blocks, and
  // the latest read put BlockLen bytes at Window[BlockStart], which is file
  // offset BlockPos.
  std::uint64_t BlockPos = 0;
  std::size_t BlockStart = 0;
  // Window index of the first position not yet searched: the search never
  // looks twice at a start position, nor inside an earlier find.
  std::size_t ScanPos = 0;
  for (;;) {
    std::size_t BlockLen = 0;
    if (auto ec = file.Read(std::span(Window).subspan(BlockStart, block_size), BlockLen)) {
      result.failure = ScanFailure::Read;
      result.error = ec;
      return result;
    }
    if (BlockLen == 0) return result;
    const std::size_t end = BlockStart + BlockLen;
    const std::uint64_t window_pos = BlockPos - BlockStart;
    const std::span<std::uint8_t> data = std::span(Window).first(end);
    for (std::size_t pos = ScanPos; (pos = FindCandidate(data, pos)) != NoCandidate;) {
      if (!MatchesFragment(&data[pos])) {
        ++pos;
        continue;
      }
      const std::size_t FragmentStart = pos;
      const std::uint64_t offset = window_pos + FragmentStart;
      listener.FragmentFound(offset);
      result.AnyFound = true;
      const auto fragment = data.subspan(FragmentStart).first<FragmentLen>();
      PatchFragment(fragment);
      if (auto ec = WriteBack(file, offset, fragment)) {
        result.failure = ScanFailure::Write;
        result.error = ec;
        return result;
      }
      pos = ScanPos = FragmentStart + FragmentLen;
    }
    // Every start below end - Carry has been searched; the rest may begin a
    // fragment that the next block completes.
    const std::size_t keep = std::min(end, Carry);
    ScanPos = std::max(ScanPos, end - keep) - (end - keep);
    std::memmove(Window.data(), Window.data() + end - keep, keep);
    BlockStart = keep;
    BlockPos += BlockLen;
  }
}

}  // namespace slowtick
