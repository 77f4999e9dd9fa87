#include "archive/member_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/buffer_file.h"
#include "testing/zip_builder.h"

namespace slowtick {
namespace {

using testing::Bytes;

// A deflate stream written bit by bit, for the streams no deflater makes:
// fields from their lowest bit, Huffman codes from their highest.
class Bits {
 public:
  Bits& Field(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) Bit((value >> i) & 1);
    return *this;
  }
  Bits& Code(std::uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Bit((code >> i) & 1);
    return *this;
  }
  // A block of the fixed code, final.
  Bits& FixedBlock() { return Field(1, 1).Field(1, 2); }
  Bits& Literal(std::uint8_t byte) {
    return byte < 144 ? Code(0x30u + byte, 8) : Code(0x190u + byte - 144, 9);
  }
  // A literal/length symbol past the literals: 256 ends the block.
  Bits& Symbol(std::uint32_t symbol) {
    return symbol < 280 ? Code(symbol - 256, 7) : Code(0xC0 + symbol - 280, 8);
  }
  Bits& Distance(std::uint32_t symbol) { return Code(symbol, 5); }
  // A final block of the dynamic code whose literal/length code gives each
  // of `coded`, ascending and the block's end (256) last, a code of
  // `length` bits (1 or 2) and no other symbol any, with no distance code:
  // then the first of them and the block's end. Two symbols of 1 bit make a
  // complete code, three too many, two of 2 bits leave it incomplete.
  Bits& DynamicBlock(const std::vector<int>& coded, int length) {
    Field(1, 1).Field(2, 2).Field(0, 5).Field(0, 5).Field(15, 4);
    // The code lengths' own code, in their order: 18 (a run of zeros) 1 bit
    // long, 0 and `length` 2 bits, so 18 is 0, 0 is 10 and `length` 11.
    constexpr int Order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (const int symbol : Order) {
      Field(symbol == 18 ? 1u : symbol == 0 || symbol == length ? 2u : 0u, 3);
    }
    const auto zeros = [this](int count) {
      for (; count >= 11; count -= 138)
        Code(0, 1).Field(static_cast<std::uint32_t>(std::min(count, 138) - 11), 7);
      for (; count > 0; --count) Code(2, 2);
    };
    int next = 0;
    for (const int symbol : coded) {
      zeros(symbol - next);
      Code(3, 2);
      next = symbol + 1;
    }
    Code(2, 2);  // the one distance code's length, 0
    return Code(0, length).Code(static_cast<std::uint32_t>(coded.size()) - 1, length);
  }
  Bytes Done() {
    Bytes out = bytes_;
    if (count_ > 0) out.push_back(last_);
    return out;
  }

 private:
  void Bit(std::uint32_t bit) {
    last_ = static_cast<std::uint8_t>(last_ | bit << count_);
    if (++count_ == 8) {
      bytes_.push_back(last_);
      last_ = 0;
      count_ = 0;
    }
  }
  Bytes bytes_;
  std::uint8_t last_ = 0;
  int count_ = 0;
};

Bytes Text(const std::string& text) { return {text.begin(), text.end()}; }

struct StreamCase {
  // cppcheck-suppress unusedStructMember
  const char* name;
  Bytes stream;
  /// What the member holds, and the size and CRC-32 its headers give, those
  /// of `bytes` unless changed.
  Bytes bytes;
  MemberDamage damage = MemberDamage::None;
  std::int64_t size_off = 0;
  bool crc_off = false;
};

std::vector<StreamCase> Cases() {
  const Bytes program = testing::Program(200000, {100, 150000});
  const Bytes repeats = testing::Compressible(300000, {1000});
  const Bytes large = testing::Program(1 << 20, {});
  const Bytes deflated = testing::Deflate(program);
  Bytes trailed = deflated;
  trailed.insert(trailed.end(), 16, 0x5A);
  // Where the two inflaters check in another order, as the README says:
  // zlib refuses a code that leaves codes unused at its block's header,
  // where ISA-L decodes the block, which meets none of them; and of code
  // lengths whose own code holds no code, cut short, zlib reads the lengths
  // until the data ends, where ISA-L refuses them at once.
#if SLOWTICK_CODEC_ISAL
  constexpr MemberDamage Incomplete = MemberDamage::None;
  constexpr MemberDamage CutAfterEmpty = MemberDamage::BadData;
#else
  constexpr MemberDamage Incomplete = MemberDamage::BadData;
  constexpr MemberDamage CutAfterEmpty = MemberDamage::Truncated;
#endif
  return {
      {"Empty", testing::Deflate({}), {}},
      {"StoredBlocks", testing::Deflate(program, 0), program},
      {"FastestLevel", testing::Deflate(program, 1), program},
      {"BestLevel", testing::Deflate(repeats, 9), repeats},
      {"ManyBlocks", testing::Deflate(large), large},
      // A length that reaches back one byte repeats it.
      {"FixedCode",
       Bits().FixedBlock().Literal('a').Symbol(257).Distance(0).Literal('b').Symbol(256).Done(),
       Text("aaaab")},
      {"CompleteDynamicCode", Bits().DynamicBlock({'a', 256}, 1).Done(), Text("a")},
      // The member's data goes on after its stream.
      {"BytesAfterTheStream", trailed, program},
      {"Cut", Bytes(deflated.begin(), deflated.end() - 10), program, MemberDamage::Truncated},
      {"CutInItsFirstHeader", Bytes(deflated.begin(), deflated.begin() + 2), program,
       MemberDamage::Truncated},
      {"BlockType3", {0x07, 0x00}, {}, MemberDamage::BadData},
      {"StoredLengthsDisagree",
       {0x01, 0x05, 0x00, 0x00, 0x00, 'h', 'e', 'l', 'l', 'o'},
       Text("hello"),
       MemberDamage::BadData},
      {"DistanceTooFarBack",
       Bits().FixedBlock().Literal('a').Symbol(257).Distance(1).Symbol(256).Done(), Text("aaaa"),
       MemberDamage::BadData},
      {"LengthSymbol286", Bits().FixedBlock().Literal('a').Symbol(286).Done(), Text("a"),
       MemberDamage::BadData},
      {"DistanceSymbol30",
       Bits().FixedBlock().Literal('a').Literal('a').Symbol(257).Distance(30).Done(), Text("aaaaa"),
       MemberDamage::BadData},
      {"OverSubscribedCode", Bits().DynamicBlock({'a', 'b', 256}, 1).Done(), Text("a"),
       MemberDamage::BadData},
      {"IncompleteCode", Bits().DynamicBlock({'a', 256}, 2).Done(), Text("a"), Incomplete},
      {"CutAfterAnEmptyCode", {0x3D, 0x49, 0x00, 0x00, 0x40, 0x60, 0x00, 0x00}, {}, CutAfterEmpty},
      {"LongerThanItsSize", deflated, program, MemberDamage::BadSize, -1},
      {"ShorterThanItsSize", deflated, program, MemberDamage::BadSize, 1},
      {"WrongCrc", deflated, program, MemberDamage::BadCrc, 0, true},
  };
}

class MemberStreamTable : public ::testing::TestWithParam<StreamCase> {};

// Each codec inflates every member to the same bytes, and finds the same
// damage for the same reason, whatever the size of the reads.
TEST_P(MemberStreamTable, InflatesOrNamesTheDamage) {
  const StreamCase& c = GetParam();
  BufferFile archive(c.stream);
  ZipEntry entry;
  entry.method = Deflated;
  entry.packed = c.stream.size();
  entry.size = static_cast<std::uint64_t>(static_cast<std::int64_t>(c.bytes.size()) + c.size_off);
  entry.crc = Crc32(0, c.bytes) + (c.crc_off ? 1 : 0);
  for (const std::size_t block : {std::size_t{1}, std::size_t{4096}, std::size_t{256 * 1024}}) {
    MemberStream stream(archive, entry, 0);
    Bytes got;
    Bytes buffer(block);
    FileError error;
    for (std::size_t count = 1; count > 0 && !error;) {
      error = stream.Read(buffer, count);
      got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
    }
    EXPECT_EQ(stream.damage(), c.damage) << "reads of " << block;
    if (c.damage == MemberDamage::None) {
      EXPECT_FALSE(error) << "reads of " << block;
      EXPECT_EQ(got, c.bytes) << "reads of " << block;
    } else {
      EXPECT_EQ(error, MemberDamaged) << "reads of " << block;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Members, MemberStreamTable, ::testing::ValuesIn(Cases()),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace slowtick
