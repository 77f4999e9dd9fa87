// The single pass over a file: read it block by block into a static window,
// report every fragment, and repair each one in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/file_offset.h"
#include "engine/fragment_signature.h"
#include "engine/scan_file.h"

namespace slowtick {

// The window's size is the build's: 4 MiB where memory is plentiful, less
// where the whole program must fit into 64 KiB (DOS).
#ifndef SLOWTICK_MAX_BLOCK_SIZE
#define SLOWTICK_MAX_BLOCK_SIZE (4 * 1024 * 1024)
#endif

/// The largest block size ScanTargetFile accepts; it sizes the static window.
inline constexpr std::size_t MaxBlockSize = SLOWTICK_MAX_BLOCK_SIZE;

/// Bytes asked for by each read: past 256 KiB larger reads are no faster.
inline constexpr std::size_t BlockSize = MaxBlockSize < 256 * 1024 ? MaxBlockSize : 256 * 1024;

/// What the pass does with a find, as its listener decides.
struct FindVerdict {
  /// False keeps the find as it is: it is only reported. For a copy already
  /// repaired, true undoes the repair.
  bool repair = true;
  /// A read that failed while the listener decided; the pass stops with it
  /// as a failed read, and the find is not written.
  FileError error;
};

/// Told of what the pass sees, in file order.
class ScanListener {
 public:
  /// A fragment at file offset `offset`, before it is repaired: whether to
  /// repair it.
  [[nodiscard]] virtual FindVerdict FragmentFound(FileOffset offset) = 0;
  /// A fragment at file offset `offset` that a repair already changed:
  /// whether to undo the repair. Most listeners leave it as it is.
  [[nodiscard]] virtual FindVerdict AlreadyRepaired(FileOffset /*offset*/) { return {false, {}}; }
#if __STDC_HOSTED__
  /// A copy at file offset `offset` in neither form but some of each
  /// (FragmentForm::Mixed): `to` is set to the form the run takes it for
  /// one to make whole in, Repaired or Unrepaired (None to pass over it),
  /// and the verdict says whether to write that form now.
  [[nodiscard]] virtual FindVerdict PartlyRepaired(FileOffset /*offset*/, FragmentForm& to) {
    to = FragmentForm::None;
    return {false, {}};
  }
#endif
#ifndef SLOWTICK_DOS_ONLY
  /// A fragment at file offset `offset` in the mended form (delay_mend.h)
  /// or mended in part (FragmentForm::MendMixed), which the listener
  /// changes itself where it changes it: `repair` is never acted on. Most
  /// listeners leave it as it is.
  [[nodiscard]] virtual FindVerdict Mended(FileOffset /*offset*/) { return {false, {}}; }
#endif
  /// Each block as read, starting at file offset `offset`, before it is
  /// searched: lets a listener look at the file without reading it again.
  virtual void BlockRead(FileOffset /*offset*/, std::span<const std::uint8_t> /*bytes*/) {}

 protected:
  ~ScanListener() = default;
};

/// Which file operation stopped the pass.
enum class ScanFailure { None, Read, Write };

struct [[nodiscard]] ScanResult {
  /// At least one fragment was found (and, unless a write failed or the
  /// listener kept it, repaired).
  bool AnyFound = false;
  /// At least one find was repaired.
  bool AnyRepaired = false;
  /// At least one find was kept as it is by the listener.
  bool AnyKept = false;
  /// At least one fragment was found already repaired, or mended.
  bool AnyAlreadyRepaired = false;
  /// At least one repair was undone.
  bool AnyUndone = false;
  ScanFailure failure = ScanFailure::None;
  /// What the file layer said when `failure` is not None.
  FileError error;
};

/// Scans `file` from its current position, which must be offset 0, to its
/// end (through the blocks of `file.Ahead()` where it gives them) and repairs every fragment that
/// its listener lets it, and undoes each repair it asks to. Fragments are found leftmost first and
/// do not overlap: the search goes on right after each find. Every copy already repaired is
/// reported where it stands and changes nothing; it neither hides nor moves a find. The pass stops
/// at the first failed read or write. `block_size` must be 1..MaxBlockSize. Not reentrant: the
/// window is static, unless the calling thread has one of its own (UseThreadWindow).
ScanResult ScanTargetFile(ScanFile& file, ScanListener& listener,
                          std::size_t block_size = BlockSize);

/// Room that a window needs in front of its block, for the bytes carried
/// over from the block before.
inline constexpr std::size_t WindowLead = 64;

#if __STDC_HOSTED__
/// A block of a file that was read ahead of the scan, with what a search of
/// it alone found.
struct AheadBlock {
  /// The bytes read, starting on a multiple of WindowLead with WindowLead
  /// bytes of room before them, which the scan may write, as it may write
  /// the block; empty at the end of the file or with `error`.
  std::span<std::uint8_t> bytes;
  /// Whether a copy of either form lies wholly inside `bytes`: a block
  /// without one is searched by the scan only where it meets the block
  /// before it.
  bool holds_copy = true;
  /// The failed read that ends the blocks.
  FileError error;
};

/// The blocks of a file in file order, read and searched ahead of the scan
/// on other threads, as ScanFile::Ahead gives them: the scan reports and
/// repairs in the order and with the words of a scan that reads the file
/// itself, up to a failed read of a later block.
class ReadAhead {
 public:
  /// The next block. The block before it is given back: the scan keeps
  /// nothing of it.
  [[nodiscard]] virtual AheadBlock Next() = 0;
  /// The scan has ended, at the end of the file or before it: no block is
  /// asked for any more.
  virtual void End() = 0;

 protected:
  ~ReadAhead() = default;
};

/// Whether a copy of either form lies wholly inside `bytes`, as a search
/// of a block read ahead finds it for AheadBlock::holds_copy.
[[nodiscard]] bool HoldsCopy(std::span<const std::uint8_t> bytes);

/// Gives the calling thread `window` for its passes from now on, so that
/// several threads can scan at once, as a sweep's searchers do: WindowLead
/// bytes and a block (larger blocks asked for are read in blocks of that
/// size), starting on a multiple of WindowLead; empty gives the thread the
/// static window again. Hosted builds only: the DOS program has one thread.
void UseThreadWindow(std::span<std::uint8_t> window);
#endif

/// Writes the replacement into the FragmentLen bytes of `fragment` wherever
/// the mask is FFh; the wildcard bytes keep their values.
void PatchFragment(std::span<std::uint8_t, FragmentLen> fragment);

/// Writes the pattern's own bytes into the FragmentLen bytes of `fragment`
/// wherever the mask is FFh: the inverse of PatchFragment.
void UnpatchFragment(std::span<std::uint8_t, FragmentLen> fragment);

/// Writes the changed span of the patched `fragment`, which starts at file
/// offset `offset` and was unrepaired in the file, back into `file`, and
/// nothing else. When the write fails, the unrepaired bytes are written back
/// so that the fragment is not left half repaired.
FileError WriteBack(ScanFile& file, FileOffset offset,
                    std::span<const std::uint8_t, FragmentLen> fragment);

/// Writes the changed span of the unpatched `fragment`, which starts at file
/// offset `offset` and was repaired in the file, back into `file`, and
/// nothing else. When the write fails, the repaired bytes are written back,
/// so that the fragment is not left half undone.
FileError WriteUndo(ScanFile& file, FileOffset offset,
                    std::span<const std::uint8_t, FragmentLen> fragment);

}  // namespace slowtick
