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

// The pass's blocks read into the static window or a thread's, each after
// the bytes carried over from the block before.
class WindowReads {
 public:
  // Where the search of data[0, end) ends, whose block begins at
  // `block_start`: every start is searched, since only the pass looked at
  // the block.
  static std::size_t Reach(bool /*holds_copy*/, std::size_t /*block_start*/, std::size_t end) {
    return end;
  }

  WindowReads(ScanFile& file, std::span<std::uint8_t> window, std::size_t block_size)
      : file_(file), window_(window), block_size_(block_size) {}

  // Puts `carry`, the last bytes of a block, in front of the next one.
  void CarryOver(std::span<const std::uint8_t> carry) {
    std::memmove(&window_[Lead - carry.size()], carry.data(), carry.size());
  }

  // Reads the next block, whole but at the end; empty there. A read may
  // return less, and the first block must still hold the first sector,
  // where a disk image shows its mark.
  FileError Next(std::span<std::uint8_t>& block, bool& holds_copy) {
    std::size_t filled = 0;
    for (std::size_t count = 1; count != 0 && filled < block_size_; filled += count) {
      if (const FileError ec =
              file_.Read(window_.subspan(Lead + filled, block_size_ - filled), count)) {
        return ec;
      }
    }
    block = window_.subspan(Lead, filled);
    holds_copy = true;
    return {};
  }

 private:
  ScanFile& file_;
  std::span<std::uint8_t> window_;
  std::size_t block_size_;
};

#if __STDC_HOSTED__
// The pass's blocks as other threads read them ahead.
class AheadReads {
 public:
  // A block that holds no copy of its own is searched only for the starts
  // that the bytes carried over begin. What the pass writes into it
  // changes that for no other start: a change rewrites bytes 23 to 29 of a
  // copy, and another copy can begin inside one only at its wildcard bytes
  // 31 or 32, past them.
  static std::size_t Reach(bool holds_copy, std::size_t block_start, std::size_t end) {
    return holds_copy ? end : std::min(end, block_start + Carry);
  }

  explicit AheadReads(ReadAhead& blocks) : blocks_(blocks) {}

  // Keeps `carry`, the last bytes of a block, for the next one: the block
  // goes back when the next one comes.
  void CarryOver(std::span<const std::uint8_t> carry) {
    std::memcpy(kept_.data(), carry.data(), carry.size());
    carried_ = carry.size();
  }

  FileError Next(std::span<std::uint8_t>& block, bool& holds_copy) {
    const AheadBlock next = blocks_.Next();
    block = next.bytes;
    holds_copy = next.holds_copy;
    if (!block.empty()) std::memcpy(block.data() - carried_, kept_.data(), carried_);
    return next.error;
  }

 private:
  ReadAhead& blocks_;
  std::array<std::uint8_t, Carry> kept_{};
  std::size_t carried_ = 0;
};
#endif

// The pass over the blocks that `blocks` gives: one instantiation for each
// kind, so that the DOS build, which only reads into its static window,
// links no other.
template <typename Blocks>
ScanResult Pass(ScanFile& file, ScanListener& listener, Blocks& blocks) {
  ScanResult result;
  // data[0, BlockStart) holds bytes carried over from earlier blocks, and
  // data[BlockStart, end) the latest block, which is file offset BlockPos.
  // Indices are into data.
  std::span<std::uint8_t> data;
  FileOffset BlockPos = 0;
  std::size_t BlockStart = 0;
  // Index where the search for unrepaired fragments goes on: never
  // inside an earlier find. Repaired copies do not move it.
  std::size_t ScanPos = 0;
  for (;;) {
    std::span<std::uint8_t> block;
    bool holds_copy = true;
    if (auto ec = blocks.Next(block, holds_copy)) {
      result.failure = ScanFailure::Read;
      result.error = ec;
      return result;
    }
    if (block.empty()) return result;
    const std::size_t end = BlockStart + block.size();
    const FileOffset window_pos = BlockPos - BlockStart;
    data = std::span<std::uint8_t>(block.data() - BlockStart, end);
    listener.BlockRead(BlockPos, block);
    const std::span<std::uint8_t> searched = data.first(Blocks::Reach(holds_copy, BlockStart, end));
    // The carried-over bytes begin at the first start position that no
    // earlier block held whole, so every start is classified exactly once.
    for (std::size_t pos = 0; (pos = FindCandidate(searched, pos)) != NoCandidate; ++pos) {
      const FragmentForm form = ClassifyFragment(&data[pos]);
#ifndef SLOWTICK_DOS_ONLY
      if (form == FragmentForm::Mended || form == FragmentForm::MendMixed) {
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
    blocks.CarryOver(data.subspan(end - keep));
    BlockStart = keep;
    BlockPos += block.size();
  }
}

}  // namespace

ScanResult ScanTargetFile(ScanFile& file, ScanListener& listener, std::size_t block_size) {
  block_size = std::clamp<std::size_t>(block_size, 1, MaxBlockSize);
#if __STDC_HOSTED__
  if (ReadAhead* const ahead = file.Ahead()) {
    AheadReads blocks(*ahead);
    const ScanResult result = Pass(file, listener, blocks);
    ahead->End();
    return result;
  }
  if (!ThreadWindow.empty()) {
    WindowReads blocks(file, ThreadWindow, std::min(block_size, ThreadWindow.size() - Lead));
    return Pass(file, listener, blocks);
  }
#endif
  WindowReads blocks(file, Window, block_size);
  return Pass(file, listener, blocks);
}

#if __STDC_HOSTED__
void UseThreadWindow(std::span<std::uint8_t> window) { ThreadWindow = window; }

bool HoldsCopy(std::span<const std::uint8_t> bytes) {
  for (std::size_t pos = 0; (pos = FindCandidate(bytes, pos)) != NoCandidate; ++pos) {
    if (ClassifyFragment(&bytes[pos]) != FragmentForm::None) return true;
  }
  return false;
}
#endif

}  // namespace slowtick
