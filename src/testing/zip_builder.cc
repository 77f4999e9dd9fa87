/*
 * Builds ZIP archives in memory, byte by byte, including ones whose headers lie about size,
 * checksum or offset. Program and Compressible make member contents with fragments at known
 * places, and MakeZip stores or deflates them. It writes each member's local header and data
 * straight into the archive while gathering the directory in a second buffer, which goes in after
 * the last member and before the end records. Relisted takes such an archive of one plain member
 * and repeats its directory entry.
 */
#include "testing/zip_builder.h"

#include <zlib.h>

#include <stdexcept>

namespace slowtick::testing {
namespace {

// Bits above the low 16 are dropped, so callers may pass wider values.
void Add16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Add32(Bytes& b, std::uint32_t v) {
  Add16(b, v & 0xFFFF);
  Add16(b, v >> 16);
}
void Add64(Bytes& b, std::uint64_t v) {
  Add32(b, static_cast<std::uint32_t>(v));
  Add32(b, static_cast<std::uint32_t>(v >> 32));
}
void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
void Append(Bytes& b, const std::string& more) { b.insert(b.end(), more.begin(), more.end()); }

// The hour sits in the top five bits: 6000h >> 11 = 12. A fixed stamp keeps the archives the same
// from run to run.
constexpr std::uint16_t Time = 0x6000;  // 12:00
constexpr std::uint16_t Date = 0x5A98;  // 2025-04-24

}  // namespace

Bytes Program(std::size_t size, const std::vector<std::uint64_t>& offsets, std::uint32_t seed) {
  Bytes bytes = Filler(size, seed);
  for (const std::uint64_t offset : offsets) Put(bytes, offset, Fragment());
  return bytes;
}

Bytes Compressible(std::size_t size, const std::vector<std::uint64_t>& offsets) {
  Bytes bytes(size);
  // The values stay within 0 to 100, below a fragment's first byte BFh, and the short cycle gives
  // Deflate long matches.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i % 101);
  for (const std::uint64_t offset : offsets) Put(bytes, offset, Fragment());
  return bytes;
}

Bytes Deflate(const Bytes& data, int level) {
  z_stream z{};
  // Negative window bits ask zlib for a raw stream without its own header and checksum, which is
  // what a ZIP member holds.
  if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // deflateBound gives room for the whole result, so a single call with Z_FINISH can end the
  // stream.
  Bytes out(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = const_cast<std::uint8_t*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes MakeZip(const std::vector<ZipMember>& members, const ZipOptions& options) {
  Bytes zip = options.prefix;
  // Offsets count from the end of the prefix unless the options ask for the file's start.
  const std::uint64_t base = options.offsets_from_file ? 0 : options.prefix.size();
  Bytes directory;
  for (const ZipMember& m : members) {
    Bytes packed = m.method == 8 ? Deflate(m.data) : m.data;
    // The cut comes off the packed bytes, so the packed size written later is the shortened one,
    // while the CRC and the claimed size still come from the whole data. It must not exceed the
    // packed length.
    packed.resize(packed.size() - m.cut);
    std::uint32_t crc =
        static_cast<std::uint32_t>(crc32(0, m.data.data(), static_cast<uInt>(m.data.size())));
    if (m.bad_crc) ++crc;
    // The size the headers claim: 1000 bytes with a short_size of 10 are given as 990.
    const std::uint64_t said = m.data.size() - m.short_size + m.long_size;
    // Flag bit 3 says that the CRC and sizes follow the data in a descriptor.
    const std::uint16_t flags = static_cast<std::uint16_t>(m.flags | (m.descriptor ? 8 : 0));
    const std::uint16_t version = m.zip64 ? 45 : 20;
    const std::uint64_t local = zip.size() - base;
    Bytes zip64_local;
    if (m.zip64) {
      Add16(zip64_local, 1);
      Add16(zip64_local, 16);
      // The ZIP64 field puts the unpacked size first, the reverse of the header's 32-bit fields.
      Add64(zip64_local, m.descriptor ? 0 : said);
      Add64(zip64_local, m.descriptor ? 0 : packed.size());
    }
    Add32(zip, 0x04034B50);
    Add16(zip, version);
    Add16(zip, flags);
    Add16(zip, m.method);
    Add16(zip, Time);
    Add16(zip, Date);
    const bool zeros = m.descriptor;
    Add32(zip, zeros ? 0 : crc);
    // All ones send the reader to the ZIP64 field, even where a descriptor leaves zeros there.
    Add32(zip, m.zip64 ? 0xFFFFFFFF : zeros ? 0 : static_cast<std::uint32_t>(packed.size()));
    Add32(zip, m.zip64 ? 0xFFFFFFFF : zeros ? 0 : static_cast<std::uint32_t>(said));
    Add16(zip, static_cast<std::uint32_t>(m.name.size()));
    Add16(zip, static_cast<std::uint32_t>(zip64_local.size() + m.extra.size()));
    Append(zip, m.name);
    Append(zip, zip64_local);
    Append(zip, m.extra);
    Append(zip, packed);
    if (m.descriptor) {
      if (m.descriptor_signature) Add32(zip, 0x08074B50);
      Add32(zip, crc);
      // With ZIP64 the descriptor's sizes take eight bytes each instead of four.
      if (m.zip64) {
        Add64(zip, packed.size());
        Add64(zip, said);
      } else {
        Add32(zip, static_cast<std::uint32_t>(packed.size()));
        Add32(zip, static_cast<std::uint32_t>(said));
      }
    }
    Bytes zip64_central;
    if (m.zip64) {
      Add16(zip64_central, 1);
      Add16(zip64_central, 24);
      Add64(zip64_central, said);
      Add64(zip64_central, packed.size());
      // A lying offset points one byte past the start of the local header, so its signature is not
      // found there.
      Add64(zip64_central, local + (m.lying_offset ? 1 : 0));
    }
    Add32(directory, 0x02014B50);
    // The high byte 3 names Unix as the maker, which gives the upper half of the attributes below
    // its meaning as a file mode.
    Add16(directory, 0x031E);
    Add16(directory, version);
    Add16(directory, flags);
    Add16(directory, m.method);
    Add16(directory, Time);
    Add16(directory, Date);
    // The directory carries the CRC and sizes even where the local header left them zero.
    Add32(directory, crc);
    Add32(directory, m.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(packed.size()));
    Add32(directory, m.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(said));
    Add16(directory, static_cast<std::uint32_t>(m.name.size()));
    Add16(directory, static_cast<std::uint32_t>(zip64_central.size() + m.extra.size()));
    Add16(directory, static_cast<std::uint32_t>(m.comment.size()));
    Add16(directory, 0);
    Add16(directory, 0);
    Add32(directory, 0x81A40000);  // a regular file, rw-r--r--
    Add32(directory,
          m.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(local + (m.lying_offset ? 1 : 0)));
    Append(directory, m.name);
    Append(directory, zip64_central);
    Append(directory, m.extra);
    Append(directory, m.comment);
  }
  // Taken before the directory is appended, as the end records need its start.
  const std::uint64_t directory_at = zip.size() - base;
  Append(zip, directory);
  const std::uint64_t count = members.size();
  if (options.zip64_end) {
    const std::uint64_t end64 = zip.size() - base;
    Add32(zip, 0x06064B50);
    // The record's size leaves out its signature and this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    Add64(zip, 44);
    Add16(zip, 0x031E);
    Add16(zip, 45);
    Add32(zip, 0);
    Add32(zip, 0);
    Add64(zip, count);
    Add64(zip, count);
    Add64(zip, directory.size());
    Add64(zip, directory_at);
    Add32(zip, 0x07064B50);
    Add32(zip, 0);
    // The locator gives the place of the ZIP64 end record, not of the directory.
    Add64(zip, end64);
    Add32(zip, 1);
  }
  Add32(zip, 0x06054B50);
  Add16(zip, 0);
  Add16(zip, 0);
  Add16(zip, options.zip64_end ? 0xFFFF : static_cast<std::uint32_t>(count));
  Add16(zip, options.zip64_end ? 0xFFFF : static_cast<std::uint32_t>(count));
  Add32(zip, options.zip64_end ? 0xFFFFFFFF : static_cast<std::uint32_t>(directory.size()));
  Add32(zip, options.zip64_end ? 0xFFFFFFFF : static_cast<std::uint32_t>(directory_at));
  Add16(zip, static_cast<std::uint32_t>(options.comment.size()));
  Append(zip, options.comment);
  return zip;
}

// Expects one member at the file's start, with no extra field or comment in its entry and no
// archive comment, since the places are worked out from the fixed sizes 46 and 22. A name of 5
// bytes makes an entry of 51, so three copies take 153. Each copy keeps the same local offset.
Bytes Relisted(const Bytes& zip, std::size_t copies, bool renamed) {
  const std::size_t name = zip.at(26) | zip.at(27) << 8;
  const std::size_t entry = 46 + name;
  const std::size_t directory = zip.size() - 22 - entry;
  Bytes out(zip.begin(), zip.begin() + static_cast<std::ptrdiff_t>(directory));
  for (std::size_t k = 0; k < copies; ++k) {
    const std::size_t at = out.size();
    out.insert(out.end(), zip.begin() + static_cast<std::ptrdiff_t>(directory),
               zip.begin() + static_cast<std::ptrdiff_t>(directory + entry));
    // Only the first letter changes, and the last copy keeps the true name: A.EXE listed three
    // times becomes a.EXE, b.EXE, A.EXE. The letters repeat after 26 copies.
    if (renamed && k + 1 < copies) out[at + 46] = static_cast<std::uint8_t>('a' + k % 26);
  }
  Bytes end(zip.end() - 22, zip.end());
  const std::size_t size = entry * copies;
  // The end record holds the entry count twice, for this disk and in total. The directory's offset
  // at 16 stays valid, because the directory still starts at the same place.
  for (const std::size_t at : {std::size_t{8}, std::size_t{10}}) {
    end[at] = static_cast<std::uint8_t>(copies);
    end[at + 1] = static_cast<std::uint8_t>(copies >> 8);
  }
  for (int i = 0; i < 4; ++i) end[12 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

}  // namespace slowtick::testing
