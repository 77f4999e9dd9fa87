// Written from ECMA-130, its layout of the sectors, its EDC and the parity
// of its Annex A, and from CD-ROM XA for MODE2 form 1: no library that
// slowtick may link writes them.
#include "image/cd_sector.h"

#include <algorithm>
#include <array>

#include "engine/image_mark.h"

namespace slowtick {
namespace {

constexpr std::size_t HeaderAt = 12;
constexpr std::size_t SubheaderAt = 16;
constexpr std::size_t Mode1EdcAt = 2064;
constexpr std::size_t Mode2EdcAt = 2072;
// The subheader's submode byte, and its bit of form 2.
constexpr std::size_t SubmodeAt = 18;
constexpr std::uint8_t Form2 = 0x20;

// The EDC is a CRC of x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1 over
// the bytes least significant bit first, with no start value and no final
// inversion, so in the reflected form 0xD8018001 of 0x8001801B.
constexpr std::array<std::uint32_t, 256> EdcTable = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) != 0 ? 0xD8018001u : 0u);
    table[i] = crc;
  }
  return table;
}();

std::uint32_t Edc(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0;
  for (const std::uint8_t byte : bytes) crc = (crc >> 8) ^ EdcTable[(crc ^ byte) & 0xFFu];
  return crc;
}

// The EDC's bytes and where it lies, for a data kind.
std::span<const std::uint8_t> EdcCovers(ConstCdSector sector, CdSectorKind kind) {
  return kind == CdSectorKind::Mode1 ? sector.first(Mode1EdcAt)
                                     : sector.subspan(SubheaderAt, Mode2EdcAt - SubheaderAt);
}

std::size_t EdcAt(CdSectorKind kind) {
  return kind == CdSectorKind::Mode1 ? Mode1EdcAt : Mode2EdcAt;
}

// GF(2^8) of x^8 + x^4 + x^3 + x^2 + 1, in which alpha is 2.
constexpr std::uint8_t TimesAlpha(std::uint8_t v) {
  return static_cast<std::uint8_t>((unsigned{v} << 1u) ^ ((v & 0x80u) != 0 ? 0x1Du : 0u));
}

// Division by alpha + 1, which is never 0, as a table of its products.
constexpr std::array<std::uint8_t, 256> OverAlphaPlusOne = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned q = 0; q < 256; ++q) {
    const auto v = static_cast<std::uint8_t>(q);
    table[static_cast<std::uint8_t>(TimesAlpha(v) ^ v)] = v;
  }
  return table;
}();

// The parity of one vector of Annex A. Its check matrix is [1 ... 1] over
// [alpha^(n-1) ... alpha 1], so with the sum `sum` of its k data symbols
// and their Horner value `horner` = sum of alpha^(k-1-i) v(i), the parity
// symbols x (weight alpha) and y (weight 1) satisfy x + y = sum and
// alpha x + y = alpha^2 horner.
struct Parity {
  std::uint8_t x;
  std::uint8_t y;
};

Parity Solve(std::uint8_t sum, std::uint8_t horner) {
  const std::uint8_t x = OverAlphaPlusOne[sum ^ TimesAlpha(TimesAlpha(horner))];
  return {x, static_cast<std::uint8_t>(sum ^ x)};
}

// Annex A numbers the 2,340 bytes from the header on as 1,170 words S(n) of
// two bytes, each of whose two planes is coded on its own. Words 0 to 1031
// are the header, the data, the EDC and the rest before the parity; 1032
// to 1117 the P parity, 1118 to 1169 the Q parity.
constexpr std::size_t PColumns = 43;
constexpr std::size_t PData = 24;
constexpr std::size_t QDiagonals = 26;
constexpr std::size_t QData = 43;
constexpr std::size_t PAt = 1032;
constexpr std::size_t QAt = 1118;

void EncodeParity(std::uint8_t* words) {
  const auto at = [words](std::size_t word, std::size_t plane) -> std::uint8_t& {
    return words[2 * word + plane];
  };
  for (std::size_t plane = 0; plane < 2; ++plane) {
    // The P vectors are the columns S(43 Mp + Np).
    for (std::size_t np = 0; np < PColumns; ++np) {
      std::uint8_t sum = 0;
      std::uint8_t horner = 0;
      for (std::size_t mp = 0; mp < PData; ++mp) {
        const std::uint8_t v = at(PColumns * mp + np, plane);
        sum ^= v;
        horner = static_cast<std::uint8_t>(TimesAlpha(horner) ^ v);
      }
      const Parity p = Solve(sum, horner);
      at(PAt + np, plane) = p.x;
      at(PAt + PColumns + np, plane) = p.y;
    }
    // The Q vectors are the diagonals S((44 Mq + 43 Nq) mod 1118), which
    // cross the P parity too.
    for (std::size_t nq = 0; nq < QDiagonals; ++nq) {
      std::uint8_t sum = 0;
      std::uint8_t horner = 0;
      for (std::size_t mq = 0; mq < QData; ++mq) {
        const std::uint8_t v = at(((QData + 1) * mq + QData * nq) % QAt, plane);
        sum ^= v;
        horner = static_cast<std::uint8_t>(TimesAlpha(horner) ^ v);
      }
      const Parity q = Solve(sum, horner);
      at(QAt + nq, plane) = q.x;
      at(QAt + QDiagonals + nq, plane) = q.y;
    }
  }
}

}  // namespace

CdSectorKind SectorKind(ConstCdSector sector) {
  const auto same = [](std::uint8_t byte, char mark) {
    return byte == static_cast<std::uint8_t>(mark);
  };
  if (!std::equal(sector.begin(), sector.begin() + CdSync.size(), CdSync.begin(), same)) {
    return CdSectorKind::Other;
  }
  switch (sector[HeaderAt + 3]) {
    case 1:
      return CdSectorKind::Mode1;
    case 2: {
      const auto subheader = sector.subspan(SubheaderAt, 8);
      if (!std::equal(subheader.begin(), subheader.begin() + 4, subheader.begin() + 4) ||
          (sector[SubmodeAt] & Form2) != 0) {
        return CdSectorKind::Other;
      }
      return CdSectorKind::Mode2Form1;
    }
    default:
      return CdSectorKind::Other;
  }
}

std::size_t CdDataStart(CdSectorKind kind) { return kind == CdSectorKind::Mode1 ? 16 : 24; }

std::uint64_t CdImageOffset(std::uint64_t data, CdSectorKind kind) {
  return data / CdDataSize * CdSectorSize + CdDataStart(kind) + data % CdDataSize;
}

bool CdDataOffset(std::uint64_t image, CdSectorKind kind, std::uint64_t& data) {
  const std::uint64_t within = image % CdSectorSize;
  const std::size_t start = CdDataStart(kind);
  if (within < start || within - start >= CdDataSize) return false;
  data = image / CdSectorSize * CdDataSize + (within - start);
  return true;
}

bool CdEdcMatches(ConstCdSector sector, CdSectorKind kind) {
  const std::size_t at = EdcAt(kind);
  const std::uint32_t stored = static_cast<std::uint32_t>(sector[at]) |
                               static_cast<std::uint32_t>(sector[at + 1]) << 8 |
                               static_cast<std::uint32_t>(sector[at + 2]) << 16 |
                               static_cast<std::uint32_t>(sector[at + 3]) << 24;
  return Edc(EdcCovers(sector, kind)) == stored;
}

void EncodeCdSector(CdSector sector, CdSectorKind kind) {
  const std::uint32_t edc = Edc(EdcCovers(sector, kind));
  const std::size_t at = EdcAt(kind);
  for (std::size_t i = 0; i < 4; ++i) sector[at + i] = static_cast<std::uint8_t>(edc >> (8 * i));
  std::uint8_t* const words = sector.data() + HeaderAt;
  if (kind == CdSectorKind::Mode1) {
    EncodeParity(words);
    return;
  }
  std::array<std::uint8_t, 4> header{};
  std::copy_n(words, header.size(), header.begin());
  std::fill_n(words, header.size(), std::uint8_t{0});
  EncodeParity(words);
  std::copy(header.begin(), header.end(), words);
}

}  // namespace slowtick
