#include "testing/raw_cd.h"

#include <algorithm>
#include <array>

namespace slowtick::testing {
namespace {

constexpr std::size_t SectorSize = 2352;
constexpr std::size_t DataSize = 2048;

// The product in GF(2^8) of x^8 + x^4 + x^3 + x^2 + 1, bit by bit.
std::uint8_t Mul(std::uint8_t a, std::uint8_t b) {
  unsigned product = 0;
  unsigned x = a;
  for (unsigned y = b; y != 0; y >>= 1) {
    if ((y & 1u) != 0) product ^= x;
    x <<= 1;
    if ((x & 0x100u) != 0) x ^= 0x11Du;
  }
  return static_cast<std::uint8_t>(product);
}

constexpr std::uint8_t Alpha = 2;

// The remainder of M(x) x^32 over the EDC's polynomial, where the bits of
// M are the bytes', each least significant first, and the first bit is
// the highest term.
std::uint32_t Remainder(std::span<const std::uint8_t> bytes, std::size_t zero_bits) {
  std::uint32_t reg = 0;
  const auto shift = [&reg](unsigned bit) {
    const bool top = (reg & 0x80000000u) != 0;
    reg = reg << 1 | bit;
    if (top) reg ^= 0x8001801Bu;
  };
  for (const std::uint8_t byte : bytes) {
    for (unsigned i = 0; i < 8; ++i) shift(byte >> i & 1u);
  }
  for (std::size_t i = 0; i < zero_bits; ++i) shift(0);
  return reg;
}

// The EDC as its four bytes carry it: the highest term first, least
// significant bit of each byte first, as the data's bits.
void PutEdc(std::uint8_t* at, std::span<const std::uint8_t> covered) {
  const std::uint32_t r = Remainder(covered, 32);
  for (std::size_t i = 0; i < 32; ++i) {
    if ((r >> (31 - i) & 1u) != 0) at[i / 8] = static_cast<std::uint8_t>(at[i / 8] | 1u << (i % 8));
  }
}

// The word numbers of Annex A's vectors, from byte 12 on: the P vectors of
// 26 words are the columns, the Q vectors of 45 words the diagonals.
std::size_t PWord(std::size_t vector, std::size_t m) { return 43 * m + vector; }
std::size_t QWord(std::size_t vector, std::size_t m) {
  if (m < 43) return (44 * m + 43 * vector) % 1118;
  return 1118 + 26 * (m - 43) + vector;
}

// Encodes one vector of `n` words, of which the last two are its parity,
// as the remainder of its data over g(x) = (x + 1)(x + alpha).
template <typename Word>
void EncodeVector(std::uint8_t* words, std::size_t plane, std::size_t vector, std::size_t n,
                  Word word) {
  const std::uint8_t g1 = Alpha ^ 1;  // g(x) = x^2 + g1 x + g0
  const std::uint8_t g0 = Alpha;
  std::uint8_t r1 = 0;
  std::uint8_t r0 = 0;
  for (std::size_t m = 0; m + 2 < n; ++m) {
    const auto f = static_cast<std::uint8_t>(words[2 * word(vector, m) + plane] ^ r1);
    r1 = static_cast<std::uint8_t>(r0 ^ Mul(f, g1));
    r0 = Mul(f, g0);
  }
  words[2 * word(vector, n - 2) + plane] = r1;
  words[2 * word(vector, n - 1) + plane] = r0;
}

// Whether the syndromes of one vector, its sum and its value at alpha, are 0.
template <typename Word>
bool VectorChecks(const std::uint8_t* words, std::size_t plane, std::size_t vector, std::size_t n,
                  Word word) {
  std::uint8_t s0 = 0;
  std::uint8_t s1 = 0;
  for (std::size_t m = 0; m < n; ++m) {
    std::uint8_t weight = 1;
    for (std::size_t k = 0; k < n - 1 - m; ++k) weight = Mul(weight, Alpha);
    const std::uint8_t v = words[2 * word(vector, m) + plane];
    s0 ^= v;
    s1 ^= Mul(weight, v);
  }
  return s0 == 0 && s1 == 0;
}

std::uint8_t Bcd(std::uint32_t value) {
  return static_cast<std::uint8_t>(value / 10 * 16 + value % 10);
}

// The bytes from the header on, with the header as zeros for MODE2.
std::array<std::uint8_t, SectorSize - 12> ParityView(std::span<const std::uint8_t> sector,
                                                     RawMode mode) {
  std::array<std::uint8_t, SectorSize - 12> words{};
  std::copy(sector.begin() + 12, sector.end(), words.begin());
  if (mode == RawMode::Mode2Form1) std::fill_n(words.begin(), 4, std::uint8_t{0});
  return words;
}

}  // namespace

Bytes RawSector(std::span<const std::uint8_t> data, std::uint32_t block, RawMode mode) {
  Bytes sector(SectorSize, 0);
  std::fill_n(sector.begin() + 1, 10, std::uint8_t{0xFF});
  // The address as minute, second and frame, after the two seconds before
  // block 0.
  const std::uint32_t address = block + 150;
  sector[12] = Bcd(address / 75 / 60);
  sector[13] = Bcd(address / 75 % 60);
  sector[14] = Bcd(address % 75);
  sector[15] = mode == RawMode::Mode1 ? 1 : 2;
  if (mode == RawMode::Mode1) {
    std::copy(data.begin(), data.end(), sector.begin() + 16);
    PutEdc(&sector[2064], std::span(sector).first(2064));
  } else {
    // A data subheader, both copies.
    sector[18] = sector[22] = 0x08;
    std::copy(data.begin(), data.end(), sector.begin() + 24);
    PutEdc(&sector[2072], std::span(sector).subspan(16, 2056));
  }
  std::array<std::uint8_t, SectorSize - 12> words = ParityView(sector, mode);
  for (std::size_t plane = 0; plane < 2; ++plane) {
    for (std::size_t v = 0; v < 43; ++v) EncodeVector(words.data(), plane, v, 26, PWord);
    for (std::size_t v = 0; v < 26; ++v) EncodeVector(words.data(), plane, v, 45, QWord);
  }
  std::copy(words.begin() + 4, words.end(), sector.begin() + 16);
  return sector;
}

Bytes RawCd(const Bytes& iso, RawMode mode) {
  Bytes image;
  for (std::size_t at = 0, block = 0; at < iso.size(); at += DataSize, ++block) {
    std::array<std::uint8_t, DataSize> data{};
    std::copy_n(iso.begin() + static_cast<std::ptrdiff_t>(at), std::min(DataSize, iso.size() - at),
                data.begin());
    const Bytes sector = RawSector(data, static_cast<std::uint32_t>(block), mode);
    image.insert(image.end(), sector.begin(), sector.end());
  }
  return image;
}

std::string SectorFaults(std::span<const std::uint8_t> sector, RawMode mode) {
  std::string faults;
  // A codeword's remainder is 0: the covered bytes and the EDC after them.
  const std::span<const std::uint8_t> coded =
      mode == RawMode::Mode1 ? sector.first(2068) : sector.subspan(16, 2060);
  if (Remainder(coded, 0) != 0) faults += "EDC ";
  const std::array<std::uint8_t, SectorSize - 12> words = ParityView(sector, mode);
  std::size_t p = 0;
  std::size_t q = 0;
  for (std::size_t plane = 0; plane < 2; ++plane) {
    for (std::size_t v = 0; v < 43; ++v)
      p += VectorChecks(words.data(), plane, v, 26, PWord) ? 0 : 1;
    for (std::size_t v = 0; v < 26; ++v)
      q += VectorChecks(words.data(), plane, v, 45, QWord) ? 0 : 1;
  }
  if (p != 0) faults.append(std::to_string(p)).append(" P vectors ");
  if (q != 0) faults.append(std::to_string(q)).append(" Q vectors ");
  return faults;
}

}  // namespace slowtick::testing
