#include <zlib.h>

#include <algorithm>
#include <climits>

#include "archive/codec.h"

namespace slowtick {
namespace {

// zlib counts in unsigned int.
uInt Chunk(std::size_t size) { return static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX)); }

}  // namespace

std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const uInt part = Chunk(bytes.size());
    crc = static_cast<std::uint32_t>(crc32(crc, bytes.data(), part));
    bytes = bytes.subspan(part);
  }
  return crc;
}

struct RawInflater::State {
  z_stream z{};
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
  z_stream& z = state_->z;
  z.next_in = const_cast<std::uint8_t*>(in.data());
  z.avail_in = Chunk(in.size());
  z.next_out = out.data();
  z.avail_out = Chunk(out.size());
  const int result = inflate(&z, Z_NO_FLUSH);
  step.used = Chunk(in.size()) - z.avail_in;
  step.made = Chunk(out.size()) - z.avail_out;
  if (result == Z_STREAM_END) step.status = CodecStatus::End;
  if (result == Z_MEM_ERROR) step.status = CodecStatus::OutOfMemory;
  if (result == Z_DATA_ERROR || result == Z_NEED_DICT) step.status = CodecStatus::BadData;
  return step;
}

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
  z_stream& z = state_->z;
  z.next_in = const_cast<std::uint8_t*>(in.data());
  z.avail_in = Chunk(in.size());
  z.next_out = out.data();
  z.avail_out = Chunk(out.size());
  const int result = deflate(&z, finish ? Z_FINISH : Z_NO_FLUSH);
  step.used = Chunk(in.size()) - z.avail_in;
  step.made = Chunk(out.size()) - z.avail_out;
  if (result == Z_STREAM_END) step.status = CodecStatus::End;
  if (result == Z_STREAM_ERROR) step.status = CodecStatus::BadData;
  return step;
}

}  // namespace slowtick
