// Differential fuzzing of the build's inflater against zlib's, for a build
// that inflates with another (ISA-L): each input is a raw deflate stream,
// read as a member through the member stream. Where zlib inflates it, the
// member's bytes must be zlib's, with no damage; where zlib finds it damaged,
// the member must be damaged for the same reason: bad data, or its stream
// cut short. Two differences are allowed, the known ones of the order in
// which each checks: a stream whose Huffman code leaves codes unused, which
// zlib refuses at its block's header and ISA-L only where the stream meets
// such a code (before that it may end, or be cut short); and a stream cut
// short after bits that cannot be a stream, which zlib, reading a header's
// code lengths to their end before it checks them, finds cut short, and
// ISA-L, checking them as they come, bad.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "archive/buffer_file.h"
#include "archive/member_stream.h"

namespace {

using slowtick::MemberDamage;

// Bytes that zlib inflates for one input at most: a stream that makes more
// is left, as its time would go to inflating, not to its bits.
constexpr std::size_t Limit = std::size_t{4} << 20;

struct Reference {
  std::vector<std::uint8_t> bytes;
  MemberDamage damage = MemberDamage::None;
  bool incomplete_code = false;  // zlib refused a code that leaves codes unused
  bool over_limit = false;
};

Reference InflateByZlib(const std::uint8_t* data, std::size_t size) {
  Reference ref;
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) std::abort();
  z.next_in = const_cast<std::uint8_t*>(data);
  z.avail_in = static_cast<uInt>(size);
  std::vector<std::uint8_t> out(64 * 1024);
  for (;;) {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&z, Z_NO_FLUSH);
    ref.bytes.insert(ref.bytes.end(), out.begin(), out.end() - z.avail_out);
    if (result == Z_STREAM_END) break;
    if (ref.bytes.size() > Limit) {
      ref.over_limit = true;
      break;
    }
    if (result == Z_DATA_ERROR) {
      ref.damage = MemberDamage::BadData;
      // The messages of a code that does not fill its lengths; zlib gives
      // them to one that overfills them too, which ISA-L refuses as well.
      for (const char* message :
           {"invalid code lengths set", "invalid literal/lengths set", "invalid distances set"}) {
        ref.incomplete_code = ref.incomplete_code || std::strcmp(z.msg, message) == 0;
      }
      break;
    }
    if (result == Z_BUF_ERROR || (result == Z_OK && z.avail_in == 0 && z.avail_out > 0)) {
      ref.damage = MemberDamage::Truncated;
      break;
    }
    if (result != Z_OK) std::abort();
  }
  inflateEnd(&z);
  return ref;
}

[[noreturn]] void Diverged(const char* what, MemberDamage damage) {
  (void)std::fprintf(stderr, "inflaters diverged: %s (damage %d)\n", what,
                     static_cast<int>(damage));
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace slowtick;
  const Reference ref = InflateByZlib(data, size);
  if (ref.over_limit) return 0;
  BufferFile archive(std::vector<std::uint8_t>(data, data + size));
  ZipEntry entry;
  entry.method = Deflated;
  entry.packed = size;
  // A stream that zlib finds damaged gets a size it never reaches.
  const bool whole = ref.damage == MemberDamage::None;
  entry.size = whole ? ref.bytes.size() : Limit + 1;
  entry.crc = whole ? Crc32(0, ref.bytes) : 0;
  MemberStream stream(archive, entry, 0);
  std::vector<std::uint8_t> got;
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    std::size_t count = 0;
    const FileError error = stream.Read(buffer, count);
    if (error && error != MemberDamaged) Diverged("a read failed", stream.damage());
    if (error || count == 0) break;
    got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
  }
  const MemberDamage damage = stream.damage();
  if (whole) {
    if (damage != MemberDamage::None) Diverged("zlib inflates the stream", damage);
    if (got != ref.bytes) Diverged("the bytes differ from zlib's", damage);
    return 0;
  }
  if (ref.incomplete_code) return 0;
  if (ref.damage == MemberDamage::Truncated && damage == MemberDamage::BadData) return 0;
  if (damage != ref.damage) Diverged("zlib finds another damage", damage);
  return 0;
}
