/*
 * Splits the bytes of a DOS executable into its parts and joins them again. ReadMzHeader picks out
 * the header's words, LoadEnd derives from them where the load image ends, and ReadDosProgram cuts
 * the file there into image and appended bytes and reads the relocation table. WriteDosProgram
 * computes a new layout for the same parts, so the program survives a round trip, but header words
 * and padding that DosProgram does not hold are lost.
 */
#include "unpack/mz_header.h"

#include <algorithm>

#include "engine/exe_header.h"

namespace slowtick {
namespace {

constexpr std::uint32_t PageSize = 512;

using namespace exe_header;

constexpr std::size_t RelocationSize = 4;

}  // namespace

std::uint32_t MzHeader::LoadEnd() const {
  const std::uint32_t end = std::uint32_t{pages} * PageSize;
  // DOS takes a count past 511 in the last page as a whole page too.
  if (last_page_bytes == 0 || last_page_bytes >= PageSize || end == 0) return end;
  // The last page is counted as full in the end, so it is taken off and its used bytes are added:
  // 3 pages with 1 byte in the last give 1536 - 512 + 1 = 1025.
  return end - PageSize + last_page_bytes;
}

std::optional<MzHeader> ReadMzHeader(std::span<const std::uint8_t> file) {
  // ReadWord checks no bounds, so a short file must be turned away before the first field is read.
  if (file.size() < MzHeader::Size) return std::nullopt;
  const bool mz = (file[0] == 'M' && file[1] == 'Z') || (file[0] == 'Z' && file[1] == 'M');
  if (!mz) return std::nullopt;
  MzHeader header;
  header.last_page_bytes = ReadWord(file, LastPageBytesAt);
  header.pages = ReadWord(file, PagesAt);
  header.relocation_count = ReadWord(file, RelocationCountAt);
  header.header_paragraphs = ReadWord(file, HeaderParagraphsAt);
  header.min_alloc = ReadWord(file, MinAllocAt);
  header.max_alloc = ReadWord(file, MaxAllocAt);
  header.ss = ReadWord(file, SsAt);
  header.sp = ReadWord(file, SpAt);
  header.ip = ReadWord(file, IpAt);
  header.cs = ReadWord(file, CsAt);
  header.relocation_offset = ReadWord(file, RelocationOffsetAt);
  return header;
}

std::optional<DosProgram> ReadDosProgram(std::span<const std::uint8_t> file) {
  const auto header = ReadMzHeader(file);
  if (!header) return std::nullopt;
  const std::size_t table_end = std::size_t{header->relocation_offset} +
                                std::size_t{header->relocation_count} * RelocationSize;
  const std::size_t start = header->ImageStart();
  // A load end before the image's start gives an empty image, not a reversed range: with 4 header
  // paragraphs and 0 pages both are 64, and what follows counts as appended.
  const std::size_t end = std::max<std::size_t>(header->LoadEnd(), start);
  // Both ends are checked before the file is cut or the table read, as nothing below checks again.
  if (table_end > file.size() || end > file.size()) return std::nullopt;
  DosProgram program;
  program.image.assign(file.begin() + static_cast<std::ptrdiff_t>(start),
                       file.begin() + static_cast<std::ptrdiff_t>(end));
  program.appended.assign(file.begin() + static_cast<std::ptrdiff_t>(end), file.end());
  for (std::size_t at = header->relocation_offset; at < table_end; at += RelocationSize) {
    program.relocations.push_back({ReadWord(file, at), ReadWord(file, at + 2)});
  }
  program.ip = header->ip;
  program.cs = header->cs;
  program.sp = header->sp;
  program.ss = header->ss;
  program.min_alloc = header->min_alloc;
  program.max_alloc = header->max_alloc;
  return program;
}

std::vector<std::uint8_t> WriteDosProgram(const DosProgram& program) {
  const std::size_t table_end = MzHeader::Size + program.relocations.size() * RelocationSize;
  // Rounds up, since the header gives its own size in paragraphs: with 2 relocations, 28 + 8 = 36
  // bytes become 48, or 3 paragraphs.
  const std::size_t header_size = (table_end + Paragraph - 1) / Paragraph * Paragraph;
  const std::size_t load_end = header_size + program.image.size();
  // The vector starts zeroed, so the padding after the table and the header words not set below
  // are 0.
  std::vector<std::uint8_t> file(load_end + program.appended.size());
  const std::span bytes(file);
  std::copy(Mark.begin(), Mark.end(), bytes.begin());
  // A full last page is stored as 0, which LoadEnd takes as whole. A load end of 516 gives 4 bytes
  // in the last of 2 pages; one of 512 gives 0 and 1 page.
  PutWord(bytes, LastPageBytesAt, static_cast<std::uint16_t>(load_end % PageSize));
  PutWord(bytes, PagesAt, static_cast<std::uint16_t>((load_end + PageSize - 1) / PageSize));
  PutWord(bytes, RelocationCountAt, static_cast<std::uint16_t>(program.relocations.size()));
  PutWord(bytes, HeaderParagraphsAt, static_cast<std::uint16_t>(header_size / Paragraph));
  PutWord(bytes, MinAllocAt, program.min_alloc);
  PutWord(bytes, MaxAllocAt, program.max_alloc);
  PutWord(bytes, SsAt, program.ss);
  PutWord(bytes, SpAt, program.sp);
  PutWord(bytes, IpAt, program.ip);
  PutWord(bytes, CsAt, program.cs);
  PutWord(bytes, RelocationOffsetAt, static_cast<std::uint16_t>(MzHeader::Size));
  std::size_t at = MzHeader::Size;
  for (const Relocation& relocation : program.relocations) {
    PutWord(bytes, at, relocation.offset);
    PutWord(bytes, at + 2, relocation.segment);
    at += RelocationSize;
  }
  std::copy(program.image.begin(), program.image.end(),
            file.begin() + static_cast<std::ptrdiff_t>(header_size));
  std::copy(program.appended.begin(), program.appended.end(),
            file.begin() + static_cast<std::ptrdiff_t>(load_end));
  return file;
}

}  // namespace slowtick
