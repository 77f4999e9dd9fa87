// Tells why a DOS program may hold no fragment at all: its code is stored
// compressed by an executable packer, and only the unpacked program can be
// repaired. Each packer is known by the public signature that it leaves at a
// fixed place: in the EXE header, in the header of its unpacking stub, or
// right before the program's entry point.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace slowtick {

/// The name the probe gives UPX, which undoes its own packing.
inline constexpr std::string_view UpxPacker = "UPX";

/// Looks at a file's bytes as the scan reads them and keeps only the few
/// places where a packer leaves its signature, so the file is still read
/// once. The places past the header are computed from the header itself.
class PackerProbe {
 public:
  /// Takes `bytes`, which start at file offset `offset`. Calls come in file
  /// order, each one going on where the previous one ended.
  void Take(std::uint64_t offset, std::span<const std::uint8_t> bytes);

  /// The name of the packer whose signature the file carries, or an empty
  /// view when the file is no DOS executable (does not start with "MZ") or
  /// carries none.
  std::string_view Packer() const;

  /// True once the first `size` bytes have passed and no later byte can
  /// change what Packer() says.
  bool Settled(std::uint64_t size) const;

 private:
  /// The bytes of one span of the file, [start, start + N), as far as they
  /// have passed.
  template <std::size_t N>
  class Capture {
   public:
    void Place(std::uint64_t start) { start_ = start; }
    void Take(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    /// True when `text` stands `at` bytes after the start.
    bool Holds(std::size_t at, std::string_view text) const;
    /// True when `text` stands anywhere in the span.
    bool Contains(std::string_view text) const;
    std::span<const std::uint8_t> bytes() const { return std::span(bytes_).first(size_); }
    /// Where the span ends in the file.
    std::uint64_t end() const { return start_ + N; }

   private:
    std::uint64_t start_ = 0;
    std::size_t size_ = 0;
    std::array<std::uint8_t, N> bytes_{};
  };

  /// Where UPX's unpacker looks for its own header: the first 4 KiB of the
  /// program image, which begins right after the EXE header.
  static constexpr std::size_t StubHeaderSearch = 4096;

  std::uint16_t HeaderWord(std::size_t at) const;

  // The file's first bytes: the EXE header and the stub headers that follow
  // it directly.
  Capture<128> head_;
  // The two bytes right before the entry point, where EXEPACK's header
  // ends; kept only when the entry point is where EXEPACK puts it.
  Capture<2> entry_;
  Capture<StubHeaderSearch> stub_;
  // The header's fields have passed and the places above are known.
  bool placed_ = false;
  // The file is a DOS executable with a whole header.
  bool exe_ = false;
  bool exepack_entry_ = false;
};

}  // namespace slowtick
