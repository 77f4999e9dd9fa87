// The search of a ZIP archive's members: each member stored or deflated is
// scanned as the file it holds, a ZIP inside a ZIP (or a self-extractor's)
// is opened in turn, and every other member is named and left. What the
// scans repaired becomes a plan for the archive's rewrite (zip_rewrite.h);
// the archive itself is only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "archive/member_stream.h"
#include "archive/scratch_files.h"
#include "archive/zip_directory.h"
#include "engine/window_scan.h"
#include "unpack/unpacked_program.h"

namespace slowtick {

/// Archives inside archives opened, counting the outermost; one deeper is
/// named and left. Collections nest a few levels at most: the bound stops
/// an archive that holds itself, and what one search holds at once, a copy
/// of an archive at each level.
inline constexpr int MostZipLevels = 16;
/// The bytes that the archives inside one file may inflate to in all, to be
/// opened; one that would pass it is named and left. As large as the
/// largest archive without ZIP64, it bounds the room that the copies take
/// in the temporary folder and, counted in bytes, not in time, the work of
/// inflating them, so that every machine gives the same report.
inline constexpr std::uint64_t MostInnerZipBytes = std::uint64_t{4} << 30;

/// The finds of a member scanned as a file that are held until its scan
/// reaches its end, where the looks around them read its tail from what the
/// scan kept and a damaged member shows before any is told; past them each
/// is told as it is found. 16 bytes each.
inline constexpr std::size_t MostHeldFinds = std::size_t{1} << 16;

/// Why a member is left unsearched.
enum class LeftWhy : std::uint8_t {
  Method,       // compressed by another method than stored or deflated
  Encrypted,    // encrypted
  Damaged,      // damaged, as its MemberDamage says
  OutOfMemory,  // its inflating got no memory
  TooDeep,      // an archive nested deeper than MostZipLevels
  TooLarge,     // an archive past what is left of MostInnerZipBytes
};

/// Told of each member in the archive's order, with its path: the names of
/// the archives it lies in and its own, joined by '/'.
class MemberVisitor {
 public:
  /// `path` is scanned through `member`, with the listener this returns;
  /// its finds become repairs only where `written`.
  virtual ScanListener& Searching(std::string_view path, ScanFile& member, bool written) = 0;
  /// The members of the archive `path` (empty for the outermost) share
  /// their bytes, as no archive's do: two entries of one local header, or
  /// one whose data reaches into the next member. Each record is searched
  /// once and nothing in the archive is written.
  virtual void SharedBytes(std::string_view path) = 0;
  /// The scan of `path` reached its end with `result`.
  virtual void Searched(std::string_view path, const ScanResult& result) = 0;
  /// `path` is left as it is, as `why` says, with its `method` and, for a
  /// damaged member, its `damage`. A damaged member's finds, already told,
  /// are not repaired.
  virtual void Left(std::string_view path, LeftWhy why, std::uint16_t method,
                    MemberDamage damage) = 0;

 protected:
  ~MemberVisitor() = default;
};

struct ZipPlan;

/// What a rewrite changes in one member.
struct MemberRepair {
  std::size_t entry = 0;   // its index in the directory
  std::uint64_t data = 0;  // its data's offset in the archive
  /// The repairs of a member scanned as a file, laid over its bytes.
  std::vector<Patch> patches;
  /// For an archive inside: its own plan, over its bytes inflated, which
  /// the rewrite inflates again.
  std::unique_ptr<ZipPlan> inner;
};

/// An archive and what its rewrite changes.
struct ZipPlan {
  ZipDirectory directory;
  /// The repairs of the bytes before the first member, a self-extractor's
  /// program: for the outermost file, those of the plain pass that
  /// ZipArchives held.
  std::vector<Patch> stub;
  /// The members to write anew, in the directory's order.
  std::vector<MemberRepair> repairs;

  [[nodiscard]] bool Changes() const { return !stub.empty() || !repairs.empty(); }
};

/// A span of file offsets, from `begin` up to `end`.
struct ByteRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

/// Where the data lies of each member of `directory`'s archive `archive`
/// that SearchZip tells of: one it reads, as a file or as an archive of its
/// own, and one it names as left, for its method, its encryption or its
/// damage. In the directory's order; a member whose local header is not
/// there has none.
[[nodiscard]] FileError SearchedData(ScanFile& archive, const ZipDirectory& directory,
                                     std::vector<ByteRange>& data);

/// Searches the members of `plan.directory`'s archive `archive` and fills
/// the plan, an archive inside it inflated into memory or, past
/// SpillFile::MostHeld bytes, into a scratch file of `scratch`; stops at
/// the first failed read of `archive` or of a scratch file (an error a
/// member's read returns for damage does not stop it).
[[nodiscard]] FileError SearchZip(ScanFile& archive, ZipPlan& plan, MemberVisitor& visitor,
                                  ScratchFiles& scratch);

}  // namespace slowtick
