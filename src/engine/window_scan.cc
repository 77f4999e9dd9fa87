#include "engine/window_scan.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/fragment_search.h"
#include "engine/fragment_signature.h"

namespace slowtick {
namespace {

// The last FragmentLen - 1 bytes of each block are carried over in front of
// the next one, so that a fragment that straddles two reads is seen whole.
constexpr std::size_t Carry = FragmentLen - 1;

// Reads land at Window[Lead], on a cache line of its own: the system copies
// a cached file into a buffer that starts mid-line about 5 % slower. The
// bytes carried over sit right before it.
constexpr std::size_t Lead = WindowLead;
static_assert(Lead >= Carry);

// Static so that a run allocates nothing; only the pages a block touches are
// ever mapped.
alignas(Lead) std::array<std::uint8_t, Lead + MaxBlockSize> Window;

#if __STDC_HOSTED__
// The window that the calling thread was given, or none. A pointer, not a
// window of each thread's: a thread's own static data is cleared whenever
// a thread starts, megabytes of it for each.
thread_local std::span<std::uint8_t> ThreadWindow;
#endif

// The fixed bytes of one form of the fragment: the repaired one or the
// pattern's own.
template <std::size_t Length>
void FixedBytes(std::span<std::uint8_t, Length> bytes, const FragmentByte* rows, bool repaired) {
  for (std::size_t k = 0; k < Length; ++k) {
    if (rows[k].mask == 0xFF) bytes[k] = repaired ? rows[k].replacement : rows[k].pattern;
  }
}

// Writes the changed span of `fragment`, which holds the form that
// `repaired` says, where the file holds the other form.
FileError WriteChanged(ScanFile& file, FileOffset offset,
                       std::span<const std::uint8_t, FragmentLen> fragment, bool repaired) {
  const FileOffset at = offset + ChangedFirst;
  const FileError ec =
      file.WriteAt(at, fragment.subspan<ChangedFirst, ChangedEnd - ChangedFirst>());
  if (ec) {
    // A write that failed part way (short, then the disk was full) leaves the
    // fragment half changed, and such code can still fault. The bytes it
    // replaced are the other form's, so put them back; when that fails too,
    // the first error is the one to report.
    std::array<std::uint8_t, ChangedEnd - ChangedFirst> previous{};
    FixedBytes(std::span(previous), RunTimeFragmentRows() + ChangedFirst, !repaired);
    (void)file.WriteAt(at, previous);
  }
  return ec;
}

}  // namespace

void PatchFragment(std::span<std::uint8_t, FragmentLen> fragment) {
  FixedBytes(fragment, RunTimeFragmentRows(), true);
}

void UnpatchFragment(std::span<std::uint8_t, FragmentLen> fragment) {
  FixedBytes(fragment, RunTimeFragmentRows(), false);
}

FileError WriteBack(ScanFile& file, FileOffset offset,
                    std::span<const std::uint8_t, FragmentLen> fragment) {
  return WriteChanged(file, offset, fragment, true);
}

FileError WriteUndo(ScanFile& file, FileOffset offset,
                    std::span<const std::uint8_t, FragmentLen> fragment) {
  return WriteChanged(file, offset, fragment, false);
}

namespace {

// The pass through the static window or a thread's: one instantiation each,
// so that the DOS build, which has only the static one, links no other.
template <typename Room>
ScanResult Pass(ScanFile& file, ScanListener& listener, Room& room, std::size_t block_size) {
  const std::span<std::uint8_t> window(room);
  ScanResult result;
  // window[Lead - BlockStart, Lead) holds bytes carried over from earlier
  // blocks, and the latest read put BlockLen bytes at window[Lead], which is
  // file offset BlockPos. `data` below is both, and indices are into it.
  FileOffset BlockPos = 0;
  std::size_t BlockStart = 0;
  // Index where the search for unrepaired fragments goes on: never
  // inside an earlier find. Repaired copies do not move it.
  std::size_t ScanPos = 0;
  for (;;) {
    std::size_t BlockLen = 0;
    if (auto ec = file.Read(window.subspan(Lead, block_size), BlockLen)) {
      result.failure = ScanFailure::Read;
      result.error = ec;
      return result;
    }
    if (BlockLen == 0) return result;
    const std::size_t end = BlockStart + BlockLen;
    const FileOffset window_pos = BlockPos - BlockStart;
    const std::span<std::uint8_t> data = window.subspan(Lead - BlockStart, end);
    listener.BlockRead(BlockPos, data.subspan(BlockStart));
    // The carried-over bytes begin at the first start position that no
    // earlier block held whole, so every start is classified exactly once.
    for (std::size_t pos = 0; (pos = FindCandidate(data, pos)) != NoCandidate; ++pos) {
      const FragmentForm form = ClassifyFragment(&data[pos]);
#ifndef SLOWTICK_DOS_ONLY
      if (form == FragmentForm::Mended) {
        result.AnyAlreadyRepaired = true;
        const FindVerdict verdict = listener.Mended(window_pos + pos);
        if (verdict.error) {
          result.failure = ScanFailure::Read;
          result.error = verdict.error;
          return result;
        }
        continue;
      }
#endif
#if __STDC_HOSTED__
      if (form == FragmentForm::Mixed) {
        const FileOffset offset = window_pos + pos;
        FragmentForm to = FragmentForm::None;
        const FindVerdict verdict = listener.PartlyRepaired(offset, to);
        if (verdict.error) {
          result.failure = ScanFailure::Read;
          result.error = verdict.error;
          return result;
        }
        if (to == FragmentForm::None) continue;
        const bool repair = to == FragmentForm::Repaired;
        (repair ? result.AnyFound : result.AnyAlreadyRepaired) = true;
        if (!verdict.repair) {
          if (repair) result.AnyKept = true;
          continue;
        }
        // Every changed byte is written, whichever of them the run that
        // stopped had written.
        const auto fragment = data.subspan(pos).first<FragmentLen>();
        FixedBytes(fragment, RunTimeFragmentRows(), repair);
        if (auto ec = WriteChanged(file, offset, fragment, repair)) {
          result.failure = ScanFailure::Write;
          result.error = ec;
          return result;
        }
        (repair ? result.AnyRepaired : result.AnyUndone) = true;
        continue;
      }
#endif
      // Both forms go one way, so that the DOS program holds it once: a
      // repaired copy is told wherever it stands, a find only where no
      // earlier find covers it.
      const bool repaired = form == FragmentForm::Repaired;
      if (!repaired && (form != FragmentForm::Unrepaired || pos < ScanPos)) continue;
      const FileOffset offset = window_pos + pos;
      FindVerdict verdict;
      if (repaired) {
        result.AnyAlreadyRepaired = true;
        verdict = listener.AlreadyRepaired(offset);
      } else {
        verdict = listener.FragmentFound(offset);
      }
      if (verdict.error) {
        result.failure = ScanFailure::Read;
        result.error = verdict.error;
        return result;
      }
      if (!repaired) {
        result.AnyFound = true;
        // A find that is kept still hides what overlaps it, as a repaired
        // one does, so that the same copies are found whatever is decided.
        ScanPos = pos + FragmentLen;
        if (!verdict.repair) result.AnyKept = true;
      }
      if (!verdict.repair) continue;
      // A repair of a find, or an undo of a repaired copy.
      const auto fragment = data.subspan(pos).first<FragmentLen>();
      FixedBytes(fragment, RunTimeFragmentRows(), !repaired);
      if (auto ec = WriteChanged(file, offset, fragment, !repaired)) {
        result.failure = ScanFailure::Write;
        result.error = ec;
        return result;
      }
      (repaired ? result.AnyUndone : result.AnyRepaired) = true;
    }
    // Every start below end - Carry has been searched; the rest may begin a
    // fragment that the next block completes.
    const std::size_t keep = std::min(end, Carry);
    ScanPos = std::max(ScanPos, end - keep) - (end - keep);
    std::memmove(&window[Lead - keep], &data[end - keep], keep);
    BlockStart = keep;
    BlockPos += BlockLen;
  }
}

}  // namespace

ScanResult ScanTargetFile(ScanFile& file, ScanListener& listener, std::size_t block_size) {
  block_size = std::clamp<std::size_t>(block_size, 1, MaxBlockSize);
#if __STDC_HOSTED__
  if (!ThreadWindow.empty()) {
    return Pass(file, listener, ThreadWindow, std::min(block_size, ThreadWindow.size() - Lead));
  }
#endif
  return Pass(file, listener, Window, block_size);
}

#if __STDC_HOSTED__
void UseThreadWindow(std::span<std::uint8_t> window) { ThreadWindow = window; }
#endif

}  // namespace slowtick
