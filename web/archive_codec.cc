// The archive layer's codec in the page: deflate streams through the
// worker's fflate (slowtick_library.js), which the page already carries for
// its download, so that the build fetches no zlib source for emscripten.
#include <array>
#include <cstddef>
#include <cstdint>

#include "archive/codec.h"

// Answered by the worker. Each stream is known by the number that its
// begin returns; a step writes the bytes it used and made into `step`.
extern "C" {
/// Begins an inflate stream.
int slowtick_inflate_begin();
/// Begins a deflate stream at `level`.
int slowtick_deflate_begin(int level);
/// A step of stream `id`, which returns its CodecStatus.
int slowtick_inflate(int id, const std::uint8_t* in, std::size_t in_size, std::uint8_t* out,
                     std::size_t out_size, std::size_t* step);
/// The same for a deflate stream; with `finish` no input follows `in`.
int slowtick_deflate(int id, const std::uint8_t* in, std::size_t in_size, int finish,
                     std::uint8_t* out, std::size_t out_size, std::size_t* step);
/// Drops stream `id`.
void slowtick_codec_end(int id);
}

namespace slowtick {
namespace {

// fflate keeps its CRC-32 to itself: the reflected table of the standard
// polynomial, as zlib's crc32 uses it.
constexpr std::array<std::uint32_t, 256> CrcTable = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}();

CodecStep Step(int status, const std::array<std::size_t, 2>& counts) {
  return {counts[0], counts[1], static_cast<CodecStatus>(status)};
}

}  // namespace

std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  crc = ~crc;
  for (const std::uint8_t byte : bytes) crc = CrcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

struct RawInflater::State {
  int id = slowtick_inflate_begin();
  ~State() { slowtick_codec_end(id); }
};

RawInflater::RawInflater() : state_(std::make_unique<State>()) {}
RawInflater::~RawInflater() = default;

CodecStep RawInflater::Inflate(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  std::array<std::size_t, 2> counts{};
  const int status =
      slowtick_inflate(state_->id, in.data(), in.size(), out.data(), out.size(), counts.data());
  return Step(status, counts);
}

struct RawDeflater::State {
  explicit State(int level) : id(slowtick_deflate_begin(level)) {}
  ~State() { slowtick_codec_end(id); }
  int id;
};

RawDeflater::RawDeflater(int level) : state_(std::make_unique<State>(level)) {}
RawDeflater::~RawDeflater() = default;

CodecStep RawDeflater::Deflate(std::span<const std::uint8_t> in, bool finish,
                               std::span<std::uint8_t> out) {
  std::array<std::size_t, 2> counts{};
  const int status = slowtick_deflate(state_->id, in.data(), in.size(), finish ? 1 : 0, out.data(),
                                      out.size(), counts.data());
  return Step(status, counts);
}

}  // namespace slowtick
