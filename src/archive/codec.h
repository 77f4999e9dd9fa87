// The codec of ZIP's members: raw deflate streams inflated and made a
// buffer at a time, and CRC-32. zlib implements it on the hosted platforms
// (codec_zlib.cc); the page gives its own (web/archive_codec.cc), since the
// build fetches no zlib source for emscripten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace slowtick {

/// The standard CRC-32 of `bytes`, continued from `crc`.
std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes);

/// What a step of inflating or deflating came to.
enum class CodecStatus : std::uint8_t {
  More,         // the stream goes on
  End,          // the stream has ended
  BadData,      // the deflate stream is not valid
  OutOfMemory,  // the codec got no memory
};

struct CodecStep {
  std::size_t used = 0;  // bytes taken from the input
  std::size_t made = 0;  // bytes put into the output
  CodecStatus status = CodecStatus::More;
};

class RawInflater {
 public:
  RawInflater();
  ~RawInflater();
  RawInflater(const RawInflater&) = delete;
  RawInflater& operator=(const RawInflater&) = delete;

  /// Inflates from `in` into `out`, as much of either as it can. A step
  /// that uses and makes nothing, once all input is given, means the stream
  /// was cut short.
  [[nodiscard]] CodecStep Inflate(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class RawDeflater {
 public:
  /// A stream deflated at `level`, 1 (fastest) to 9 (smallest).
  explicit RawDeflater(int level);
  ~RawDeflater();
  RawDeflater(const RawDeflater&) = delete;
  RawDeflater& operator=(const RawDeflater&) = delete;

  /// Deflates from `in` into `out`, as much of either as it can; with
  /// `finish` no input follows `in`, and the step whose status is End has
  /// put the last of the stream into `out`. Called again with the rest of
  /// `in` while it uses less than all of it or fills `out`.
  [[nodiscard]] CodecStep Deflate(std::span<const std::uint8_t> in, bool finish,
                                  std::span<std::uint8_t> out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace slowtick
