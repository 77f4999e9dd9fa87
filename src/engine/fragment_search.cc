#include "engine/fragment_search.h"

#include <array>
#include <bit>
#include <cstring>

#include "engine/fragment_signature.h"

// SSE2 is part of every x86-64 and is compiled in wherever the compiler
// says it targets it. AVX2 is compiled in with a function target attribute
// where GCC or Clang offer one, and used only if the processor has it.
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define SLOWTICK_FILTER_SSE2 1
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SLOWTICK_FILTER_AVX2 1
#include <immintrin.h>
#endif
#if SLOWTICK_FILTER_SSE2 || SLOWTICK_FILTER_AVX2
#define SLOWTICK_FILTER_VECTOR 1
#endif

namespace slowtick {
namespace {

// The filter tests two fixed bytes outside the mended span, so that every
// form passes: byte 30, the last fixed byte, which no copy of the fragment's
// start has, and byte 4, far enough away to be unrelated to it in code.
// Neither is 00h or FFh, which fill disk images, nor the leading BFh, which
// is common; on 150 MB of x86 code this pair passed once per 3.5 MB, fewer
// than the first byte with byte 28 or byte 30.
constexpr std::size_t ProbeA = 4;   // 8Ah
constexpr std::size_t ProbeB = 30;  // A3h
constexpr std::uint8_t ValueA = FragmentPattern(ProbeA);
constexpr std::uint8_t ValueB = FragmentPattern(ProbeB);

constexpr bool IsSharedFixedByte(std::size_t k) {
  return k < FragmentLen && FragmentMask(k) == 0xFF && (k < MendFirst || k >= MendEnd);
}
static_assert(IsSharedFixedByte(ProbeA) && IsSharedFixedByte(ProbeB) && ProbeA < ProbeB);

// Each path looks at the start positions [pos, end) of `base`; every byte of
// a fragment that starts there is readable.

std::size_t FindScalar(const std::uint8_t* base, std::size_t pos, std::size_t end) {
  // The C library's memchr is the fastest portable way to skip to a probe.
  while (pos < end) {
    const void* hit = std::memchr(base + pos + ProbeB, ValueB, end - pos);
    if (hit == nullptr) return NoCandidate;
    pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - base) - ProbeB;
    if (base[pos + ProbeA] == ValueA && MatchesSharedBytes(base + pos)) return pos;
    ++pos;
  }
  return NoCandidate;
}

#if SLOWTICK_FILTER_VECTOR
// Checks the positions pos + i for every bit i set in `hits`, lowest first.
std::size_t FirstMatch(const std::uint8_t* base, std::size_t pos, std::uint64_t hits) {
  for (; hits != 0; hits &= hits - 1) {
    const std::size_t candidate = pos + static_cast<std::size_t>(std::countr_zero(hits));
    if (MatchesSharedBytes(base + candidate)) return candidate;
  }
  return NoCandidate;
}

// The vector paths take 64 positions per step. A fast loop without calls,
// whose constants stay in registers, skips two steps at a time while no
// position passes the probes; a step that has one is taken apart, and the
// last positions go the scalar way.
constexpr std::size_t Step = 64;
#endif

#if SLOWTICK_FILTER_SSE2
// Byte i is FFh where position p + i passes both probes.
__m128i Probe16(const std::uint8_t* p, __m128i a, __m128i b) {
  const __m128i at_a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + ProbeA));
  const __m128i at_b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + ProbeB));
  return _mm_and_si128(_mm_cmpeq_epi8(at_a, a), _mm_cmpeq_epi8(at_b, b));
}

// Nonzero where some position of the step from p passes both probes.
__m128i ProbeStep16(const std::uint8_t* p, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_or_si128(Probe16(p, a, b), Probe16(p + 16, a, b)),
                      _mm_or_si128(Probe16(p + 32, a, b), Probe16(p + 48, a, b)));
}

// The first pos + k * 2 * Step at which a position of the next two steps
// passes the probes, or where fewer than two steps are left.
std::size_t SkipSse2(const std::uint8_t* base, std::size_t pos, std::size_t end) {
  const __m128i a = _mm_set1_epi8(static_cast<char>(ValueA));
  const __m128i b = _mm_set1_epi8(static_cast<char>(ValueB));
  for (; pos + 2 * Step <= end; pos += 2 * Step) {
    const __m128i any =
        _mm_or_si128(ProbeStep16(base + pos, a, b), ProbeStep16(base + pos + Step, a, b));
    if (_mm_movemask_epi8(any) != 0) break;
  }
  return pos;
}

// Bit i is set where position p + i passes both probes, for the Step
// positions from p.
std::uint64_t HitsSse2(const std::uint8_t* p) {
  const __m128i a = _mm_set1_epi8(static_cast<char>(ValueA));
  const __m128i b = _mm_set1_epi8(static_cast<char>(ValueB));
  std::uint64_t hits = 0;
  for (int i = 0; i < 4; ++i) {
    const auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(Probe16(p + 16 * i, a, b)));
    hits |= static_cast<std::uint64_t>(mask) << (16 * i);
  }
  return hits;
}

std::size_t FindSse2(const std::uint8_t* base, std::size_t pos, std::size_t end) {
  for (; (pos = SkipSse2(base, pos, end)) + Step <= end; pos += Step) {
    if (const std::size_t found = FirstMatch(base, pos, HitsSse2(base + pos));
        found != NoCandidate) {
      return found;
    }
  }
  return FindScalar(base, pos, end);
}
#endif

#if SLOWTICK_FILTER_AVX2
#define SLOWTICK_AVX2_FUNCTION __attribute__((target("avx2")))

SLOWTICK_AVX2_FUNCTION __m256i Probe32(const std::uint8_t* p, __m256i a, __m256i b) {
  const __m256i at_a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + ProbeA));
  const __m256i at_b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + ProbeB));
  return _mm256_and_si256(_mm256_cmpeq_epi8(at_a, a), _mm256_cmpeq_epi8(at_b, b));
}

// SkipSse2 and HitsSse2 with 32 positions per vector.
SLOWTICK_AVX2_FUNCTION std::size_t SkipAvx2(const std::uint8_t* base, std::size_t pos,
                                            std::size_t end) {
  const __m256i a = _mm256_set1_epi8(static_cast<char>(ValueA));
  const __m256i b = _mm256_set1_epi8(static_cast<char>(ValueB));
  for (; pos + 2 * Step <= end; pos += 2 * Step) {
    const std::uint8_t* p = base + pos;
    const __m256i any =
        _mm256_or_si256(_mm256_or_si256(Probe32(p, a, b), Probe32(p + 32, a, b)),
                        _mm256_or_si256(Probe32(p + 64, a, b), Probe32(p + 96, a, b)));
    if (!_mm256_testz_si256(any, any)) break;
  }
  return pos;
}

SLOWTICK_AVX2_FUNCTION std::uint64_t HitsAvx2(const std::uint8_t* p) {
  const __m256i a = _mm256_set1_epi8(static_cast<char>(ValueA));
  const __m256i b = _mm256_set1_epi8(static_cast<char>(ValueB));
  const auto low = static_cast<std::uint32_t>(_mm256_movemask_epi8(Probe32(p, a, b)));
  const auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(Probe32(p + 32, a, b)));
  return static_cast<std::uint64_t>(high) << 32 | low;
}

SLOWTICK_AVX2_FUNCTION std::size_t FindAvx2(const std::uint8_t* base, std::size_t pos,
                                            std::size_t end) {
  for (; (pos = SkipAvx2(base, pos, end)) + Step <= end; pos += Step) {
    if (const std::size_t found = FirstMatch(base, pos, HitsAvx2(base + pos));
        found != NoCandidate) {
      return found;
    }
  }
  return FindScalar(base, pos, end);
}

bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif

struct PathList {
  std::array<FilterPath, 3> paths{};
  std::size_t count = 0;
  /// The one FindCandidate takes: the fastest, until SetFilterPath.
  FilterPath active = FilterPath::Scalar;
};

PathList DetectPaths() {
  PathList list;
  list.paths[list.count++] = FilterPath::Scalar;
#if SLOWTICK_FILTER_SSE2
  list.paths[list.count++] = FilterPath::Sse2;
#endif
#if SLOWTICK_FILTER_AVX2
  if (HasAvx2()) list.paths[list.count++] = FilterPath::Avx2;
#endif
  list.active = list.paths[list.count - 1];
  return list;
}

// Detected at the first use: a static constructor would need start-up code
// to run it, which the DOS program has not.
PathList& Paths() {
  static PathList list = DetectPaths();
  return list;
}

}  // namespace

std::span<const FilterPath> AvailableFilterPaths() {
  const PathList& list = Paths();
  return std::span(list.paths).first(list.count);
}

void SetFilterPath(FilterPath path) { Paths().active = path; }

std::size_t FindCandidate(std::span<const std::uint8_t> data, std::size_t from) {
  return FindCandidateWith(Paths().active, data, from);
}

std::size_t FindCandidateWith(FilterPath path, std::span<const std::uint8_t> data,
                              std::size_t from) {
  if (data.size() < FragmentLen || from > data.size() - FragmentLen) return NoCandidate;
  const std::size_t end = data.size() - FragmentLen + 1;
  switch (path) {
#if SLOWTICK_FILTER_SSE2
    case FilterPath::Sse2:
      return FindSse2(data.data(), from, end);
#endif
#if SLOWTICK_FILTER_AVX2
    case FilterPath::Avx2:
      return FindAvx2(data.data(), from, end);
#endif
    default:
      return FindScalar(data.data(), from, end);
  }
}

}  // namespace slowtick
