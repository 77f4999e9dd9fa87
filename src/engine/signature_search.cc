#include "engine/signature_search.h"

#include <bit>
#include <cstring>

// SSE2 is part of every x86-64, and of 32-bit x86 builds that ask for it.
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define SLOWTICK_SIGNATURE_SSE2 1
#include <emmintrin.h>
#endif
// AVX2 as the fragment's filter has it: compiled in with a target
// attribute, taken where the processor has it.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SLOWTICK_SIGNATURE_AVX2 1
#include <immintrin.h>
#endif

namespace slowtick {
namespace {

bool IsAt(const std::uint8_t* p, std::uint32_t signature) {
  const std::uint32_t value =
      static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
      static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  return value == signature;
}

// The places [pos, end) of `base`, each followed by three readable bytes.
std::size_t FindScalar(const std::uint8_t* base, std::size_t pos, std::size_t end,
                       std::uint32_t signature) {
  const auto first = static_cast<std::uint8_t>(signature);
  while (pos < end) {
    const void* hit = std::memchr(base + pos, first, end - pos);
    if (hit == nullptr) return NoSignature;
    pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - base);
    if (IsAt(base + pos, signature)) return pos;
    ++pos;
  }
  return NoSignature;
}

#if SLOWTICK_SIGNATURE_SSE2
// The signature's first and last bytes, tested at 16 places at once: in a
// program's code its first byte alone ('P', push ax, for ZIP's) is common,
// both together rare. 64 places go in one step.
std::size_t FindSse2(const std::uint8_t* base, std::size_t pos, std::size_t end,
                     std::uint32_t signature) {
  const __m128i first = _mm_set1_epi8(static_cast<char>(signature & 0xFF));
  const __m128i last = _mm_set1_epi8(static_cast<char>(signature >> 24));
  const auto probe = [&](const std::uint8_t* p) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3));
    return _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(d, last));
  };
  for (; pos + 64 <= end; pos += 64) {
    const std::uint8_t* p = base + pos;
    const __m128i any = _mm_or_si128(_mm_or_si128(probe(p), probe(p + 16)),
                                     _mm_or_si128(probe(p + 32), probe(p + 48)));
    if (_mm_movemask_epi8(any) == 0) continue;
    for (std::size_t k = 0; k < 64; k += 16) {
      for (auto hits = static_cast<unsigned>(_mm_movemask_epi8(probe(p + k))); hits != 0;
           hits &= hits - 1) {
        const std::size_t at = pos + k + static_cast<std::size_t>(std::countr_zero(hits));
        if (IsAt(base + at, signature)) return at;
      }
    }
  }
  return FindScalar(base, pos, end, signature);
}
#endif

#if SLOWTICK_SIGNATURE_AVX2
// FindSse2's test at 32 places at once, 128 in one step: a small file is
// all tail, and its every byte is searched for an end record.
#define SLOWTICK_AVX2_FUNCTION __attribute__((target("avx2")))

SLOWTICK_AVX2_FUNCTION __m256i Probe32(const std::uint8_t* p, __m256i first, __m256i last) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 3));
  return _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(d, last));
}

SLOWTICK_AVX2_FUNCTION std::size_t FindAvx2(const std::uint8_t* base, std::size_t pos,
                                            std::size_t end, std::uint32_t signature) {
  const __m256i first = _mm256_set1_epi8(static_cast<char>(signature & 0xFF));
  const __m256i last = _mm256_set1_epi8(static_cast<char>(signature >> 24));
  for (; pos + 128 <= end; pos += 128) {
    const std::uint8_t* p = base + pos;
    const __m256i any = _mm256_or_si256(
        _mm256_or_si256(Probe32(p, first, last), Probe32(p + 32, first, last)),
        _mm256_or_si256(Probe32(p + 64, first, last), Probe32(p + 96, first, last)));
    if (_mm256_testz_si256(any, any)) continue;
    for (std::size_t k = 0; k < 128; k += 32) {
      for (auto hits =
               static_cast<std::uint32_t>(_mm256_movemask_epi8(Probe32(p + k, first, last)));
           hits != 0; hits &= hits - 1) {
        const std::size_t at = pos + k + static_cast<std::size_t>(std::countr_zero(hits));
        if (IsAt(base + at, signature)) return at;
      }
    }
  }
  return FindSse2(base, pos, end, signature);
}

bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif

}  // namespace

std::size_t FindSignature(std::span<const std::uint8_t> bytes, std::size_t from,
                          std::uint32_t signature) {
  if (bytes.size() < 4 || from > bytes.size() - 4) return NoSignature;
  const std::size_t end = bytes.size() - 3;
#if SLOWTICK_SIGNATURE_AVX2
  // Asked once: a static constructor would need start-up code, which the
  // DOS program has not.
  static const bool avx2 = HasAvx2();
  if (avx2) return FindAvx2(bytes.data(), from, end, signature);
#endif
#if SLOWTICK_SIGNATURE_SSE2
  return FindSse2(bytes.data(), from, end, signature);
#else
  return FindScalar(bytes.data(), from, end, signature);
#endif
}

}  // namespace slowtick
