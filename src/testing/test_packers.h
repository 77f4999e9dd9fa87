// The tests' own packers: each writes a program in one packer's format as
// published, for the unpackers to unpack. The stubs are filler bytes of the
// real stubs' length with the real stubs' data at its place and, where the
// probe knows a packer by its code, the first instructions that the
// format's description gives; no test runs a packed program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "testing/test_files.h"
#include "unpack/mz_header.h"

namespace slowtick::testing {

/// Writes LZEXE's compressed stream token by token.
class LzexeStream {
 public:
  LzexeStream();

  void Literal(std::uint8_t byte);
  /// Copies `length` bytes from `distance` back: the short form where it
  /// fits (distance up to 256, length 2 to 5), else the long one (distance
  /// up to 8192, length 3 to 256).
  void Reference(std::size_t distance, std::size_t length);
  /// The long form only, which the short one would otherwise take.
  void LongReference(std::size_t distance, std::size_t length);
  /// The mark that the stub's segment registers move on, which changes
  /// nothing in the image.
  void SegmentChange();
  /// Adds the end mark and returns the stream.
  Bytes End();

 private:
  void Bit(bool bit);
  void LongForm(std::size_t distance, std::size_t length, std::uint8_t count);

  Bytes bytes_;
  std::size_t flags_at_ = 0;
  std::uint16_t flags_ = 0;
  int used_ = 0;
};

/// What the greedy compressor chose, so that a test can tell that its
/// image made it use the format's extremes.
struct LzexeStats {
  std::size_t longest_distance = 0;
  std::size_t longest_length = 0;
  std::size_t segment_changes = 0;
};

/// The stream for `image`: the longest match at each place, found through
/// chains of 3-byte hashes, and a segment change every 16 KiB.
Bytes CompressLzexe(const Bytes& image, LzexeStats* stats = nullptr);

/// The first instructions of every LZEXE stub, which copy it up by the
/// growth with the sizes from its header at CS:0; the probe knows LZEXE by
/// them.
Bytes LzexeCopyUp();

enum class LzexeVersion { V090, V091, V091e };

struct LzexeOptions {
  /// Stored instead of the stream that CompressLzexe makes.
  std::optional<Bytes> stream;
  /// The growth that the stub's header gives, instead of the least that
  /// holds the image.
  std::optional<std::uint16_t> growth;
};

/// `program` as LZEXE `version` stores it, with the version's text in the
/// EXE header ("LZ09", or "LZ91" for both 0.91 and 0.91e). The relocations
/// are stored in the version's form, so they come back normalised: 0.91 as
/// a segment and an offset below 16, 0.90 as the 64 KiB segment and the
/// offset in it.
Bytes PackLzexe(const DosProgram& program, LzexeVersion version, const LzexeOptions& options = {});

/// One command of EXEPACK's packed data.
struct ExepackCommand {
  bool fill = false;
  /// The byte a fill repeats, or the bytes a copy stores.
  Bytes bytes;
  /// The run's length: the count of a fill; for a copy, bytes.size().
  std::size_t length = 0;
};

/// `image`'s packed data: a prefix stored as it is, then fills for runs of
/// six or more equal bytes and copies for the rest, the prefix as short as
/// the in-place unpacking allows.
Bytes CompressExepack(const Bytes& image);

/// The packed data of a prefix stored as it is and `commands` for the
/// image's runs above it, lowest first; the lowest is marked the last.
Bytes ExepackData(const Bytes& prefix, const std::vector<ExepackCommand>& commands);

struct ExepackOptions {
  /// 16 or 18 bytes; the longer header counts the padding paragraphs.
  std::size_t header_size = 18;
  /// Paragraphs of padding between the packed data and the header.
  std::uint16_t padding_paragraphs = 0;
  /// Stored instead of the data that CompressExepack makes.
  std::optional<Bytes> data;
  /// The unpacked size in paragraphs, instead of the image's.
  std::optional<std::uint16_t> dest_paragraphs;
};

/// `program` as EXEPACK stores it; its image is padded to whole
/// paragraphs, and its relocations come back as the 64 KiB segment and the
/// offset in it.
Bytes PackExepack(const DosProgram& program, const ExepackOptions& options = {});

/// A program of the tests' own: an image of `image_size` filler bytes from
/// `seed`, two relocations in the form that every format stores them, and
/// its entry point, stack and memory needs; callers put fragments and an
/// overlay into it.
DosProgram TestProgram(std::size_t image_size, std::uint32_t seed);

}  // namespace slowtick::testing
