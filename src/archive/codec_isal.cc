// Intel's ISA-L, where the build found it: it inflates the members, in
// half zlib's time or less, a buffer at a time as zlib inflates, and takes
// their CRC-32 in a quarter of zlib's. The deflating of repaired members
// stays zlib's (codec_zlib.cc), so that a rewritten archive has the same
// bytes whichever inflated it.
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstdint>

#include "archive/codec.h"

namespace slowtick {
namespace {

// ISA-L counts in 32 bits.
std::uint32_t Chunk(std::size_t size) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(size, UINT32_MAX));
}

}  // namespace

std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::uint32_t part = Chunk(bytes.size());
    crc = crc32_gzip_refl(crc, bytes.data(), part);
    bytes = bytes.subspan(part);
  }
  return crc;
}

struct RawInflater::State {
  State() { isal_inflate_init(&stream); }
  // A raw deflate stream, ISA-L's default: no wrapper, no checksum.
  inflate_state stream{};
};

RawInflater::RawInflater() : state_(std::make_unique<State>()) {}
RawInflater::~RawInflater() = default;

CodecStep RawInflater::Inflate(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  inflate_state& s = state_->stream;
  CodecStep step;
  // ISA-L reads on into the bytes after a stream's end; the stream is over.
  if (s.block_state == ISAL_BLOCK_FINISH) {
    step.status = CodecStatus::End;
    return step;
  }
  s.next_in = const_cast<std::uint8_t*>(in.data());
  s.avail_in = Chunk(in.size());
  s.next_out = out.data();
  s.avail_out = Chunk(out.size());
  const int result = isal_inflate(&s);
  step.used = Chunk(in.size()) - s.avail_in;
  step.made = Chunk(out.size()) - s.avail_out;
  if (result < 0) {
    step.status = CodecStatus::BadData;
  } else if (s.block_state == ISAL_BLOCK_FINISH) {
    step.status = CodecStatus::End;
  }
  return step;
}

}  // namespace slowtick
