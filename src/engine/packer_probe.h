// Tells why a DOS program may hold no fragment at all: its code is stored
// compressed by an executable packer, and only the unpacked program can be
// repaired. Each packer is known by the public signature that it leaves at a
// fixed place: the code of its unpacking stub at the entry point, its marks
// in the EXE header, in the header of its stub, or right before the entry
// point. LZEXE and PKLITE are known by their code alone: users overwrote
// their header texts, and other tools wrote those texts over stubs of their
// own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/exe_header.h"
#include "engine/file_offset.h"

namespace slowtick {

/// The stubs of the LZEXE versions, each with its own layout.
enum class LzexeStub { None, V090, V091, V091e };

/// The bytes from the entry point on that FindLzexeStub and IsPkliteStub
/// compare.
inline constexpr std::size_t EntryCodeSize = 21;

/// Which LZEXE stub starts at an entry point of offset `ip` in its segment,
/// from `code`, the bytes from the entry point on (fewer where the file
/// ends).
[[nodiscard]] LzexeStub FindLzexeStub(std::span<const std::uint8_t> code, std::uint16_t ip);

/// True when `code`, the bytes from the entry point on, begin as PKLITE's
/// stub does.
[[nodiscard]] bool IsPkliteStub(std::span<const std::uint8_t> code);

/// Looks at a file's bytes as the scan reads them and keeps only the few
/// places where a packer leaves its signature, so the file is still read
/// once. The places past the header are computed from the header itself.
class PackerProbe {
 public:
  /// Takes `bytes`, which start at file offset `offset`. Calls come in file
  /// order, each one going on where the previous one ended.
  void Take(FileOffset offset, std::span<const std::uint8_t> bytes);

  /// The name of the packer whose signature the file carries, or an empty
  /// view when the file is no DOS executable (does not start with "MZ") or
  /// carries none.
  std::string_view Packer() const;

  /// True once the first `size` bytes have passed and no later byte can
  /// change what Packer() says.
  bool Settled(FileOffset size) const;

 private:
  /// The bytes of one span of the file, [start, start + N), as far as they
  /// have passed.
  template <std::size_t N>
  class Capture {
   public:
    void Place(FileOffset start) { start_ = start; }
    void Take(FileOffset offset, std::span<const std::uint8_t> bytes);
    /// True when `text` stands `at` bytes after the start.
    bool Holds(std::size_t at, std::string_view text) const;
    /// True when `text` stands anywhere in the span.
    bool Contains(std::string_view text) const;
    std::span<const std::uint8_t> bytes() const { return std::span(bytes_).first(size_); }
    /// Where the span ends in the file.
    FileOffset end() const { return start_ + N; }

   private:
    FileOffset start_ = 0;
    std::size_t size_ = 0;
    // Read only as far as size_: a probe that is not value-initialised
    // leaves the rest unset, and a sweep's file costs no fill of them.
    std::array<std::uint8_t, N> bytes_;
  };

  /// Where UPX's unpacker looks for its own header: the first 4 KiB of the
  /// program image, which begins right after the EXE header.
  static constexpr std::size_t StubHeaderSearch = 4096;

  std::uint16_t HeaderWord(std::size_t at) const;

  // The small fields first and the largest capture last: DOS's 16-bit code
  // reaches a field within 128 bytes of the object's start by a shorter
  // address.
  //
  // The header's fields have passed and the places below are known.
  bool placed_ = false;
  // The file is a DOS executable with a whole header.
  bool exe_ = false;
  // The entry point is where EXEPACK puts it.
  bool exepack_entry_ = false;
  std::uint16_t ip_ = 0;
  // The two bytes right before the entry point, where EXEPACK's header
  // ends, and the stub's first bytes after it.
  Capture<2 + EntryCodeSize> entry_;
  // The file's first bytes: the EXE header and the stub headers that follow
  // it directly.
  Capture<128> head_;
  Capture<StubHeaderSearch> stub_;
};

}  // namespace slowtick
