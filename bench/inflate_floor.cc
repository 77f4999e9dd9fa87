// The floor of a deflated member's search: its raw deflate data read from
// the archive in 256 KiB blocks and inflated by zlib (or by ISA-L, where
// the build inflates with it) into 256 KiB blocks, as the scan reads them,
// the bytes made dropped. run.py times it beside slowtick.
//
// usage: slowtick_inflate_floor zlib|isal ARCHIVE DATA_OFFSET PACKED_SIZE
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>
#if SLOWTICK_CODEC_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t Block = 256 * 1024;

// Inflates the next `in` bytes into blocks of `out`; false once the stream
// ended or broke.
class Zlib {
 public:
  Zlib() { ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK; }
  ~Zlib() { inflateEnd(&z_); }
  bool Take(unsigned char* in, std::size_t size, std::vector<unsigned char>& out) {
    z_.next_in = in;
    z_.avail_in = static_cast<uInt>(size);
    int result = Z_OK;
    do {
      z_.next_out = out.data();
      z_.avail_out = static_cast<uInt>(out.size());
      result = inflate(&z_, Z_NO_FLUSH);
    } while (result == Z_OK && z_.avail_in > 0);
    ended_ = result == Z_STREAM_END;
    return ok_ && result == Z_OK;
  }
  bool ended_ = false;

 private:
  z_stream z_{};
  bool ok_ = false;
};

#if SLOWTICK_CODEC_ISAL
class Isal {
 public:
  Isal() { isal_inflate_init(&s_); }
  bool Take(unsigned char* in, std::size_t size, std::vector<unsigned char>& out) {
    s_.next_in = in;
    s_.avail_in = static_cast<std::uint32_t>(size);
    int result = ISAL_DECOMP_OK;
    do {
      s_.next_out = out.data();
      s_.avail_out = static_cast<std::uint32_t>(out.size());
      result = isal_inflate(&s_);
    } while (result == ISAL_DECOMP_OK && s_.block_state != ISAL_BLOCK_FINISH &&
             (s_.avail_in > 0 || s_.avail_out == 0));
    ended_ = s_.block_state == ISAL_BLOCK_FINISH;
    return result == ISAL_DECOMP_OK && !ended_;
  }
  bool ended_ = false;

 private:
  inflate_state s_{};
};
#endif

template <typename Inflater>
int Run(int fd, off_t at, long long left) {
  std::vector<unsigned char> in(Block);
  std::vector<unsigned char> out(Block);
  Inflater inflater;
  while (left > 0) {
    const std::size_t want =
        left < static_cast<long long>(Block) ? static_cast<std::size_t>(left) : Block;
    const ssize_t got = pread(fd, in.data(), want, at);
    if (got <= 0) return 1;
    at += got;
    left -= got;
    if (!inflater.Take(in.data(), static_cast<std::size_t>(got), out)) break;
  }
  return inflater.ended_ ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    (void)std::fprintf(stderr, "usage: %s zlib|isal ARCHIVE DATA_OFFSET PACKED_SIZE\n", argv[0]);
    return 2;
  }
  int (*run)(int, off_t, long long) = nullptr;
  if (std::strcmp(argv[1], "zlib") == 0) run = Run<Zlib>;
#if SLOWTICK_CODEC_ISAL
  if (std::strcmp(argv[1], "isal") == 0) run = Run<Isal>;
#endif
  if (run == nullptr) {
    (void)std::fprintf(stderr, "%s: no inflater %s in this build\n", argv[0], argv[1]);
    return 2;
  }
  const int fd = open(argv[2], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[2]);
    return 1;
  }
  return run(fd, static_cast<off_t>(std::strtoll(argv[3], nullptr, 10)),
             std::strtoll(argv[4], nullptr, 10));
}
