/*
 * Turns a DosProgram into a packed one in LZEXE's or EXEPACK's layout. The image is compressed, or
 * replaced by data from the options, and padded to whole paragraphs; a header, a filler stub and a
 * relocation table follow it. The entry point, stack and memory needs are then set for the stub,
 * while the program's own registers go into the stub's header, and WriteDosProgram makes the file.
 * LzexeStream mixes flag words with data bytes, so the order of its calls is the order of the
 * stream; EXEPACK's data is first gathered as commands and then written out.
 */
#include "testing/test_packers.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace slowtick::testing {
namespace {

// The short form keeps 256 - distance in one byte and length - 2 in two bits, hence 256 and 5. The
// long form has 13 bits for the distance, hence 8192.
constexpr std::size_t ShortDistance = 256;
constexpr std::size_t ShortLongest = 5;
constexpr std::size_t LongDistance = 8192;
constexpr std::size_t LongLongest = 256;
constexpr std::size_t SegmentEvery = 16 * 1024;

// Rounds up: one byte past a full paragraph counts as another whole one.
std::uint16_t Paragraphs(std::size_t bytes) {
  return static_cast<std::uint16_t>((bytes + Paragraph - 1) / Paragraph);
}

// A negative value becomes 0 and one too large FFFFh, where a plain cast would wrap.
std::uint16_t Clamped(long value) {
  return static_cast<std::uint16_t>(std::clamp(value, 0L, 0xFFFFL));
}

void AppendWord(Bytes& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

void Append(Bytes& bytes, const Bytes& more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
}

// The table of LZEXE 0.90 and EXEPACK: for each 64 KiB segment, a count and
// the offsets in it.
Bytes SegmentTable(const std::vector<Relocation>& relocations) {
  // Sixteen segments cover the 1 MiB of real-mode addresses; at() throws for an address above
  // them. A segment without relocations still writes its count of 0, so that the reader can tell
  // the segments apart by position. Address 10004h goes into list 1 as 0004h.
  std::vector<std::vector<std::uint16_t>> segments(16);
  for (const Relocation& relocation : relocations) {
    const std::uint32_t address = relocation.Address();
    segments.at(address >> 16).push_back(static_cast<std::uint16_t>(address & 0xFFFF));
  }
  Bytes table;
  for (const auto& offsets : segments) {
    AppendWord(table, static_cast<std::uint16_t>(offsets.size()));
    for (const std::uint16_t offset : offsets) AppendWord(table, offset);
  }
  return table;
}

// LZEXE 0.91's table: the distance of each relocation from the one before,
// in ascending order from address 0.
Bytes DeltaTable(const std::vector<Relocation>& relocations) {
  std::vector<std::uint32_t> addresses;
  addresses.reserve(relocations.size());
  for (const Relocation& relocation : relocations) addresses.push_back(relocation.Address());
  std::sort(addresses.begin(), addresses.end());
  Bytes table;
  std::uint32_t previous = 0;
  for (const std::uint32_t address : addresses) {
    std::uint32_t distance = address - previous;
    // A zero byte introduces a word in this table, so a distance of 0 has no form. It arises from
    // a repeated address or from a first address of 0.
    if (distance == 0)
      throw std::invalid_argument("LZEXE 0.91 stores each address once, none at 0");
    // A zero byte with a zero word moves on by FFF0h without a relocation. A distance of 12345h
    // gives 00 00 00, leaving 2355h, which follows as 00 55 23. What is left after a step is at
    // least 10h, so it never becomes 0.
    for (; distance > 0xFFFF; distance -= 0xFFF * Paragraph) {
      table.push_back(0);
      AppendWord(table, 0);
    }
    if (distance <= 0xFF) {
      table.push_back(static_cast<std::uint8_t>(distance));
    } else {
      table.push_back(0);
      AppendWord(table, static_cast<std::uint16_t>(distance));
    }
    previous = address;
  }
  // A word of 1 ends the table. It cannot be mistaken for a distance, since a distance of 1 is
  // written as a single byte.
  table.push_back(0);
  AppendWord(table, 1);
  return table;
}

// Needs from < at. The match may run on into the bytes at `at` itself, which suits a copy made
// byte by byte: a distance of 1 repeats one byte.
std::size_t MatchLength(const Bytes& image, std::size_t from, std::size_t at) {
  const std::size_t most = std::min(LongLongest, image.size() - at);
  std::size_t length = 0;
  while (length < most && image[from + length] == image[at + length]) ++length;
  return length;
}

// Needs `at` inside the image and returns at least 1. The cap is the largest length that a
// command's 16-bit word holds.
std::size_t RunLength(const Bytes& image, std::size_t at) {
  std::size_t length = 1;
  while (at + length < image.size() && length < 0xFFFF && image[at + length] == image[at]) ++length;
  return length;
}

// The least run that becomes a fill. CompressExepack uses it both to start a fill and to stop a
// copy, and the two must agree for a copy to stop where a fill can begin.
constexpr std::size_t FillFrom = 6;

}  // namespace

// The two bytes hold the place of the first flag word, which is filled in once its bits are known.
LzexeStream::LzexeStream() : bytes_(2) {}

// Gathers flag bits from bit 0 upwards. Data bytes pushed meanwhile land behind the word's
// reserved place at flags_at_.
void LzexeStream::Bit(bool bit) {
  if (bit) flags_ = static_cast<std::uint16_t>(flags_ | 1U << used_);
  // The stub fetches the next word as soon as it has taken the last bit, so
  // the word goes before the bytes of the token that the bit begins.
  if (++used_ == 16) {
    bytes_[flags_at_] = static_cast<std::uint8_t>(flags_ & 0xFF);
    bytes_[flags_at_ + 1] = static_cast<std::uint8_t>(flags_ >> 8);
    // Reserves the next word at the present end. With 16 literals, the first word is at 0, 15
    // bytes follow at 2 to 16, the second word takes 17 and 18, and the last literal lands at 19.
    flags_at_ = bytes_.size();
    bytes_.resize(bytes_.size() + 2);
    flags_ = 0;
    used_ = 0;
  }
}

void LzexeStream::Literal(std::uint8_t byte) {
  // The bit must come first: it may reserve a new flag word, which has to stand before the byte.
  Bit(true);
  bytes_.push_back(byte);
}

void LzexeStream::Reference(std::size_t distance, std::size_t length) {
  if (distance < 1 || distance > ShortDistance || length < 2 || length > ShortLongest) {
    LongReference(distance, length);
    return;
  }
  Bit(false);
  Bit(false);
  // The length goes as length - 2, high bit first: 5 gives 1 and 1, 2 gives 0 and 0.
  Bit(((length - 2) & 2) != 0);
  Bit(((length - 2) & 1) != 0);
  // The byte is the low half of a negative offset: distance 1 is FFh, distance 256 is 00h.
  bytes_.push_back(static_cast<std::uint8_t>(ShortDistance - distance));
}

void LzexeStream::LongReference(std::size_t distance, std::size_t length) {
  // A length of 2 at a distance above 256 fits neither form and ends here as an exception.
  if (distance < 1 || distance > LongDistance || length < 3 || length > LongLongest) {
    throw std::invalid_argument("no LZEXE reference has this distance and length");
  }
  LongForm(distance, length, static_cast<std::uint8_t>(length - 1));
}

// Writes 8192 - distance as a low byte and five high bits, with length - 2 in the three bits below
// those. Distance 300 and length 5 give 1ED4h, so D4 F3. Zero in the three bits announces a count
// byte: length 20 at the same distance gives D4 F0 13.
void LzexeStream::LongForm(std::size_t distance, std::size_t length, std::uint8_t count) {
  Bit(false);
  Bit(true);
  const std::size_t x = LongDistance - distance;
  bytes_.push_back(static_cast<std::uint8_t>(x & 0xFF));
  const auto high = static_cast<std::uint8_t>((x >> 8) << 3);
  if (length >= 3 && length <= 9) {
    bytes_.push_back(static_cast<std::uint8_t>(high | (length - 2)));
  } else {
    bytes_.push_back(high);
    bytes_.push_back(count);
  }
}

// Length 0 forces the count byte. A real reference has a count of at least 9 there, so 1 is free
// for this mark and 0 for the end.
void LzexeStream::SegmentChange() { LongForm(LongDistance, 0, 1); }

// Call this once and last, as each call adds an end mark. The flag word is stored after LongForm,
// whose bits may complete one word and open another; bits not used stay 0.
Bytes LzexeStream::End() {
  LongForm(LongDistance, 0, 0);
  bytes_[flags_at_] = static_cast<std::uint8_t>(flags_ & 0xFF);
  bytes_[flags_at_ + 1] = static_cast<std::uint8_t>(flags_ >> 8);
  return bytes_;
}

Bytes CompressLzexe(const Bytes& image, LzexeStats* stats) {
  LzexeStats seen;
  LzexeStream stream;
  constexpr std::size_t HashSize = 1 << 16;
  // head holds the latest place for each hash and chain the one before it, with -1 as the end, so
  // a walk goes from near to far.
  std::vector<long> head(HashSize, -1);
  std::vector<long> chain(image.size(), -1);
  const auto hash = [&image](std::size_t at) {
    // Different triples can share a hash, so a candidate counts only for what MatchLength finds.
    return (std::size_t{image[at]} << 8 ^ std::size_t{image[at + 1]} << 4 ^ image[at + 2]) %
           HashSize;
  };
  const auto insert = [&](std::size_t at) {
    // The last two places have no three bytes to hash.
    if (at + 2 >= image.size()) return;
    chain[at] = head[hash(at)];
    head[hash(at)] = static_cast<long>(at);
  };
  std::size_t next_segment = SegmentEvery;
  for (std::size_t pos = 0; pos < image.size();) {
    std::size_t best = 0;
    std::size_t distance = 0;
    if (pos + 2 < image.size()) {
      int steps = 0;
      // The walk ends at the window's edge or after 512 candidates, which bounds the time on
      // repetitive images. The longest match is thus the longest among those tried.
      for (long from = head[hash(pos)];
           from >= 0 && pos - static_cast<std::size_t>(from) <= LongDistance && steps < 512;
           from = chain[static_cast<std::size_t>(from)], ++steps) {
        const std::size_t length = MatchLength(image, static_cast<std::size_t>(from), pos);
        // The strict comparison keeps the nearest of equally long matches, which may allow the
        // short form.
        if (length > best) {
          best = length;
          distance = pos - static_cast<std::size_t>(from);
          if (best == LongLongest) break;
        }
      }
    }
    if (best < 3) {
      // A shared hash can leave a match of 1 or 2 bytes at any distance. It is dropped, and the
      // nearest pair within the short form's reach is sought instead, since the hash does not
      // index pairs.
      best = 0;
      for (std::size_t d = 1; d <= std::min(ShortDistance, pos) && pos + 1 < image.size(); ++d) {
        if (image[pos - d] == image[pos] && image[pos - d + 1] == image[pos + 1]) {
          best = 2;
          distance = d;
          break;
        }
      }
    }
    if (best >= 2) {
      stream.Reference(distance, best);
      seen.longest_distance = std::max(seen.longest_distance, distance);
      seen.longest_length = std::max(seen.longest_length, best);
    } else {
      best = 1;
      stream.Literal(image[pos]);
    }
    // Each place the token covers is entered, so later matches can begin inside it. This comes
    // after the search, or pos would find itself at distance 0.
    for (std::size_t i = pos; i < pos + best; ++i) insert(i);
    pos += best;
    // One check is enough: a token covers at most 256 bytes and so cannot pass two boundaries.
    if (pos >= next_segment) {
      stream.SegmentChange();
      ++seen.segment_changes;
      next_segment += SegmentEvery;
    }
  }
  if (stats != nullptr) *stats = seen;
  return stream.End();
}

// The addresses 000Ch and 000Ah are the words of the stub's header where PackLzexe puts the stub's
// size and the growth; they must stay in step.
Bytes LzexeCopyUp() {
  return {
      0x06,                    // push es
      0x0E,                    // push cs
      0x1F,                    // pop ds
      0x8B, 0x0E, 0x0C, 0x00,  // mov cx,[000Ch]: the stub's bytes
      0x8B, 0xF1,              // mov si,cx
      0x4E,                    // dec si
      0x89, 0xF7,              // mov di,si
      0x8C, 0xDB,              // mov bx,ds
      0x03, 0x1E, 0x0A, 0x00,  // add bx,[000Ah]: the growth
      0x8E, 0xC3,              // mov es,bx
  };
}

Bytes PackLzexe(const DosProgram& program, LzexeVersion version, const LzexeOptions& options) {
  const bool v091 = version != LzexeVersion::V090;
  Bytes image = options.stream ? *options.stream : CompressLzexe(program.image);
  const std::uint16_t compressed = Paragraphs(image.size());
  image.resize(std::size_t{compressed} * Paragraph);
  // An image of 100 paragraphs packed into 60 gives 40; one that packing makes larger gives 0.
  const std::uint16_t growth =
      options.growth.value_or(Clamped(long{Paragraphs(program.image.size())} - compressed));

  // The stub: its header, filler where the real code goes, the table.
  const std::size_t header_size = v091 ? 0x0E : 0x10;
  // The filler ends at this offset, so the relocation table starts exactly there.
  const std::size_t table_at = v091 ? 0x158 : 0x19D;
  Bytes stub = Filler(table_at, 91);
  Append(stub, v091 ? DeltaTable(program.relocations) : SegmentTable(program.relocations));
  // Taken only after the table is appended, because growing the vector may move its bytes and
  // leave a span dangling.
  const std::span header(stub.data(), header_size);
  PutWord(header, 0x00, program.ip);
  PutWord(header, 0x02, program.cs);
  PutWord(header, 0x04, program.sp);
  PutWord(header, 0x06, program.ss);
  PutWord(header, 0x08, compressed);
  PutWord(header, 0x0A, growth);
  PutWord(header, 0x0C, static_cast<std::uint16_t>(stub.size()));
  if (!v091) PutWord(header, 0x0E, 0);  // 0.90's checksum, which no one checks here
  // 0.91e's code has one instruction more before the copy; a no-op stands
  // for it here.
  std::size_t code_at = header_size;
  if (version == LzexeVersion::V091e) stub[code_at++] = 0x90;
  const Bytes copy_up = LzexeCopyUp();
  std::copy(copy_up.begin(), copy_up.end(), stub.begin() + static_cast<std::ptrdiff_t>(code_at));

  DosProgram packed;
  const long added = long{growth} + Paragraphs(stub.size()) + 9;
  packed.image = image;
  Append(packed.image, stub);
  // The stub starts in the first paragraph after the compressed image, and ip skips its header to
  // the code. The stack segment begins past the stub and its table.
  packed.cs = compressed;
  packed.ip = static_cast<std::uint16_t>(header_size);
  packed.ss = static_cast<std::uint16_t>(compressed + Paragraphs(stub.size()));
  packed.sp = 0x80;
  packed.min_alloc = Clamped(program.min_alloc + added);
  packed.max_alloc =
      program.max_alloc == 0xFFFF ? program.max_alloc : Clamped(program.max_alloc + added);
  packed.appended = program.appended;
  Bytes file = WriteDosProgram(packed);
  const std::string_view signature = v091 ? "LZ91" : "LZ09";
  // 1Ch is the first byte after the 14 words of the MZ header.
  std::copy(signature.begin(), signature.end(), file.begin() + 0x1C);
  return file;
}

Bytes CompressExepack(const Bytes& image) {
  std::vector<ExepackCommand> runs;
  for (std::size_t at = 0; at < image.size();) {
    // Runs longer than FFFFh are split: 70000 equal bytes give a fill of 65535 and one of 4465.
    if (const std::size_t run = RunLength(image, at); run >= FillFrom) {
      runs.push_back({true, {image[at]}, run});
      at += run;
      continue;
    }
    std::size_t end = at + 1;
    while (end < image.size() && end - at < 0xFFFF && RunLength(image, end) < FillFrom) ++end;
    runs.push_back({false,
                    Bytes(image.begin() + static_cast<std::ptrdiff_t>(at),
                          image.begin() + static_cast<std::ptrdiff_t>(end)),
                    end - at});
    at = end;
  }
  // An empty image still needs a command to carry the last mark, so it gets a copy of length 0.
  if (runs.empty()) return ExepackData({}, {{false, {}, 0}});
  // Below each run the stub has read no more packed bytes than it has
  // written image bytes, counted from the lowest run; the top run's own
  // saving does not matter. What cannot keep to that is stored as it is.
  std::size_t lowest = 0;
  long saved = 0;
  // A copy of 10 bytes stores 13, so as the lowest run it brings saved to -3 and goes into the
  // prefix; a fill of 20 above it stores 4 and saves 16. Leaving out the top run also ensures that
  // at least one command remains.
  for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
    const std::size_t stored = (runs[i].fill ? 1 : runs[i].length) + 3;
    saved += static_cast<long>(runs[i].length) - static_cast<long>(stored);
    if (saved < 0) {
      lowest = i + 1;
      saved = 0;
    }
  }
  Bytes prefix;
  for (std::size_t i = 0; i < lowest; ++i) {
    // For a copy the count is 0 and this adds nothing; the next line adds its bytes.
    prefix.insert(prefix.end(), runs[i].fill ? runs[i].length : 0, runs[i].bytes[0]);
    if (!runs[i].fill) Append(prefix, runs[i].bytes);
  }
  return ExepackData(prefix,
                     std::vector(runs.begin() + static_cast<std::ptrdiff_t>(lowest), runs.end()));
}

// Each command's bytes come before its length and code, as the data is read from its end
// downwards. A lowest fill of ten zeros is 00 0A 00 B1, and a copy of 01 02 03 above it is 01 02
// 03 03 00 B2.
Bytes ExepackData(const Bytes& prefix, const std::vector<ExepackCommand>& commands) {
  Bytes data = prefix;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const ExepackCommand& command = commands[i];
    Append(data, command.bytes);
    AppendWord(data, static_cast<std::uint16_t>(command.length));
    data.push_back(static_cast<std::uint8_t>((command.fill ? 0xB0 : 0xB2) | (i == 0 ? 1 : 0)));
  }
  return data;
}

Bytes PackExepack(const DosProgram& program, const ExepackOptions& options) {
  const std::uint16_t dest = Paragraphs(program.image.size());
  Bytes padded = program.image;
  // Zeros fill the last paragraph, so that the unpacked size is exactly the dest paragraphs in the
  // header.
  padded.resize(std::size_t{dest} * Paragraph);
  Bytes image = options.data ? *options.data : CompressExepack(padded);
  // FFh is none of the command codes B0h to B3h, so this padding can be told from the data's last
  // command.
  image.resize(std::size_t{Paragraphs(image.size())} * Paragraph, 0xFF);
  image.resize(image.size() + std::size_t{options.padding_paragraphs} * Paragraph, 0);
  const auto cs = static_cast<std::uint16_t>(image.size() / Paragraph);

  constexpr std::string_view StubEnd = "Packed file is corrupt";
  constexpr std::size_t StubSize = 258;
  // Filler and message together make StubSize bytes, which puts the table straight after the
  // message.
  Bytes stub = Filler(StubSize - StubEnd.size(), 258);
  stub.insert(stub.end(), StubEnd.begin(), StubEnd.end());
  const Bytes table = SegmentTable(program.relocations);
  Bytes header(options.header_size);
  const std::size_t exepack_size = header.size() + stub.size() + table.size();
  PutWord(header, 0x00, program.ip);
  PutWord(header, 0x02, program.cs);
  PutWord(header, 0x06, static_cast<std::uint16_t>(exepack_size));
  PutWord(header, 0x08, program.sp);
  PutWord(header, 0x0A, program.ss);
  PutWord(header, 0x0C, options.dest_paragraphs.value_or(dest));
  // The count is one more than the padding: none is stored as 1. The shorter header has its
  // closing letters at this offset instead.
  if (options.header_size == 18) {
    PutWord(header, 0x0E, static_cast<std::uint16_t>(options.padding_paragraphs + 1));
  }
  header[header.size() - 2] = 'R';
  header[header.size() - 1] = 'B';
  Append(image, header);
  Append(image, stub);
  Append(image, table);

  DosProgram packed;
  const long packed_paragraphs = Paragraphs(image.size());
  packed.image = image;
  packed.cs = cs;
  packed.ip = static_cast<std::uint16_t>(options.header_size);
  packed.ss = static_cast<std::uint16_t>(cs + Paragraphs(exepack_size));
  packed.sp = 0x80;
  // Adding the packed paragraphs back gives the original image plus its own minimum, unless the
  // result was clamped. With 100 paragraphs, a minimum of 512 and 60 packed ones it is 552.
  packed.min_alloc = Clamped(long{dest} + program.min_alloc - packed_paragraphs);
  // FFFFh asks DOS for all the memory there is, and the subtraction would lower it.
  packed.max_alloc = program.max_alloc == 0xFFFF
                         ? program.max_alloc
                         : Clamped(long{dest} + program.max_alloc - packed_paragraphs);
  packed.appended = program.appended;
  return WriteDosProgram(packed);
}

DosProgram TestProgram(std::size_t image_size, std::uint32_t seed) {
  DosProgram program;
  program.image = Filler(image_size, seed);
  program.relocations = {{0x0002, 0x0000}, {0x0004, 0x1000}};
  // The four register values differ, so header words that change places show up in a comparison.
  program.ip = 0x10;
  program.cs = 0x20;
  program.sp = 0x100;
  program.ss = 0x1000;
  program.min_alloc = 0x200;
  program.max_alloc = 0xFFFF;
  return program;
}

}  // namespace slowtick::testing
