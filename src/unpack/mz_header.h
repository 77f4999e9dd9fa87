// The header of a DOS executable ("MZ") and the program it describes, read
// from a file's bytes and written back: the one place that knows the
// layout, for every unpacker and the tests' packers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/exe_header.h"

namespace slowtick {

/// The little-endian word at `at` of `bytes`, which must hold it.
inline std::uint16_t ReadWord(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

/// Writes `value` as a little-endian word at `at` of `bytes`, which must
/// hold it.
inline void PutWord(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

/// Bytes in a paragraph, the unit of DOS's segments and of most sizes in
/// the header.
inline constexpr std::uint32_t Paragraph = 16;

/// The fields of the EXE header's fixed part that loading a program needs,
/// in the order in which they stand.
struct MzHeader {
  /// The size of the fixed part; the relocation table may follow it.
  static constexpr std::size_t Size = exe_header::Size;

  std::uint16_t last_page_bytes = 0;  // bytes in the last 512-byte page; 0 for a whole one
  std::uint16_t pages = 0;            // 512-byte pages from the start of the file
  std::uint16_t relocation_count = 0;
  std::uint16_t header_paragraphs = 0;
  std::uint16_t min_alloc = 0;  // paragraphs needed beyond the load image
  std::uint16_t max_alloc = 0;  // paragraphs wanted beyond the load image
  std::uint16_t ss = 0;
  std::uint16_t sp = 0;
  std::uint16_t ip = 0;
  std::uint16_t cs = 0;
  std::uint16_t relocation_offset = 0;  // where the table starts in the file

  /// Where the load image starts in the file.
  std::uint32_t ImageStart() const { return std::uint32_t{header_paragraphs} * Paragraph; }
  /// Where the load image ends in the file: what DOS loads ends there, and
  /// what follows (an overlay, say) is the program's own to read.
  std::uint32_t LoadEnd() const;
};

/// The header at the start of `file`, or none when `file` is no DOS
/// executable: shorter than the fixed part or without "MZ" (or "ZM").
std::optional<MzHeader> ReadMzHeader(std::span<const std::uint8_t> file);

/// One entry of the relocation table: DOS adds the load segment to the
/// word at segment:offset of the load image.
struct Relocation {
  std::uint16_t offset = 0;
  std::uint16_t segment = 0;

  /// Where the word lies in the load image.
  std::uint32_t Address() const { return std::uint32_t{segment} * Paragraph + offset; }
  friend bool operator==(const Relocation&, const Relocation&) = default;
};

/// A DOS executable as DOS loads it.
struct DosProgram {
  std::vector<std::uint8_t> image;  // the load image
  std::vector<Relocation> relocations;
  std::uint16_t ip = 0;
  std::uint16_t cs = 0;
  std::uint16_t sp = 0;
  std::uint16_t ss = 0;
  std::uint16_t min_alloc = 0;
  std::uint16_t max_alloc = 0;
  /// What the file holds after the load image, such as an overlay.
  std::vector<std::uint8_t> appended;

  friend bool operator==(const DosProgram&, const DosProgram&) = default;
};

/// The program in `file`, or none when `file` is no DOS executable or is
/// shorter than its header says.
std::optional<DosProgram> ReadDosProgram(std::span<const std::uint8_t> file);

/// `program` as a file: a header of whole paragraphs with the relocation
/// table right after its fixed part, the load image, then the appended
/// bytes. The image must fit into the header's 16-bit page count.
std::vector<std::uint8_t> WriteDosProgram(const DosProgram& program);

}  // namespace slowtick
