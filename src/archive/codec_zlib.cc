// zlib's codec: deflate in every hosted build, and inflate and CRC-32
// where the build has no ISA-L to take them (codec_isal.cc).
#include <zlib.h>

#include <algorithm>
#include <climits>

#include "archive/codec.h"

namespace slowtick {
namespace {

// zlib counts in unsigned int.
uInt Chunk(std::size_t size) { return static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX)); }

// Runs `call` (inflate or deflate) on `z` from `in` into `out` and tells in
// `step` how much it used and made; returns zlib's result.
template <typename Call>
int Run(z_stream& z, std::span<const std::uint8_t> in, std::span<std::uint8_t> out, CodecStep& step,
        Call call) {
  z.next_in = const_cast<std::uint8_t*>(in.data());
  z.avail_in = Chunk(in.size());
  z.next_out = out.data();
  z.avail_out = Chunk(out.size());
  const int result = call(z);
  // Subtracts from the capped length, since avail_in started there: 100 bytes given and 30 left
  // make 70 used.
  step.used = Chunk(in.size()) - z.avail_in;
  step.made = Chunk(out.size()) - z.avail_out;
  return result;
}

}  // namespace

#if !SLOWTICK_CODEC_ISAL
std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  // An empty span gives crc back unchanged without calling zlib, whose crc32 returns 0 for a null
  // pointer.
  while (!bytes.empty()) {
    const uInt part = Chunk(bytes.size());
    crc = static_cast<std::uint32_t>(crc32(crc, bytes.data(), part));
    bytes = bytes.subspan(part);
  }
  return crc;
}

struct RawInflater::State {
  z_stream z{};
  // Negative window bits select raw deflate, without zlib's header and checksum. z is declared
  // first because its zeroed allocator fields must be in place before this call reads them.
  int started = inflateInit2(&z, -MAX_WBITS);
  ~State() {
    if (started == Z_OK) inflateEnd(&z);
  }
};

RawInflater::RawInflater() : state_(std::make_unique<State>()) {}
RawInflater::~RawInflater() = default;

CodecStep RawInflater::Inflate(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  CodecStep step;
  if (state_->started == Z_MEM_ERROR) {
    step.status = CodecStatus::OutOfMemory;
    return step;
  }
  if (state_->started != Z_OK) {
    step.status = CodecStatus::BadData;
    return step;
  }
  const int result =
      Run(state_->z, in, out, step, [](z_stream& z) { return inflate(&z, Z_NO_FLUSH); });
  if (result == Z_STREAM_END) step.status = CodecStatus::End;
  if (result == Z_MEM_ERROR) step.status = CodecStatus::OutOfMemory;
  if (result == Z_DATA_ERROR || result == Z_NEED_DICT) step.status = CodecStatus::BadData;
  return step;
}
#endif

struct RawDeflater::State {
  explicit State(int level)
      : started(deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY)) {}
  ~State() {
    if (started == Z_OK) deflateEnd(&z);
  }
  z_stream z{};
  int started;
};

RawDeflater::RawDeflater(int level) : state_(std::make_unique<State>(level)) {}
RawDeflater::~RawDeflater() = default;

CodecStep RawDeflater::Deflate(std::span<const std::uint8_t> in, bool finish,
                               std::span<std::uint8_t> out) {
  CodecStep step;
  if (state_->started != Z_OK) {
    step.status = CodecStatus::OutOfMemory;
    return step;
  }
  const int result = Run(state_->z, in, out, step, [finish](z_stream& z) {
    // Z_FINISH ends the stream only once out has room for the rest; until then the status stays
    // More.
    return deflate(&z, finish ? Z_FINISH : Z_NO_FLUSH);
  });
  if (result == Z_STREAM_END) step.status = CodecStatus::End;
  if (result == Z_STREAM_ERROR) step.status = CodecStatus::BadData;
  return step;
}

}  // namespace slowtick
