/*
 * Builds the new archive front to back in Run: the stub, the members in file order, the central
 * directory, the ZIP64 records where there are any, then the end record. The write position at_
 * also supplies the new offsets, so members have to be written before the directory that points at
 * them. The one write out of sequence returns to a local header once its member's compressed size
 * is known. An archive inside a member goes through RewriteZip and CheckRewrite in spill files
 * before it is compressed into its parent. Failures are recorded in result_ and passed up as
 * false, while CheckRewrite works only from the plan and the bytes read back.
 */
#include "archive/zip_rewrite.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <vector>

#include "archive/codec.h"
#include "archive/member_file.h"
#include "archive/spill_file.h"

namespace slowtick {
namespace {

constexpr std::uint32_t Max32 = 0xFFFFFFFFu;
// Bytes copied or compressed at a time.
constexpr std::size_t Block = 256 * 1024;

// The deflate level that a member's flags say it was made with: normal,
// maximum, fast, super fast.
int Level(std::uint16_t flags) {
  constexpr int Levels[] = {6, 9, 2, 1};
  // Bits 1 and 2 of the flags pick the level: flags of 4 give index 2, so level 2. The mask keeps
  // the index within the table whatever the other bits hold.
  return Levels[(flags >> 1) & 3];
}

// Sets a record's 32-bit size and offset fields, at `at` in APPNOTE's order
// for ZIP64 (uncompressed size, compressed size, local header offset), to
// `values`; a field that holds all ones has its value in the record's ZIP64
// extra field instead. False where a value does not fit.
bool SetFields(std::span<std::uint8_t> record, std::span<std::uint8_t> extra,
               std::span<const std::size_t> at, std::span<const std::uint64_t> values) {
  // Both start at the end of the extra field, so that without a ZIP64 block the first field
  // holding all ones fails the room test below.
  std::size_t zip64 = extra.size();
  std::size_t zip64_end = extra.size();
  for (std::size_t i = 0; i + 4 <= extra.size();) {
    // Each block is a 2-byte id, a 2-byte length and its data. A 9-byte extra field with one block
    // of length 5 moves i from 0 to 9 and ends the loop.
    const std::size_t length = Get16(&extra[i + 2]);
    if (Get16(&extra[i]) == Zip64ExtraId) {
      zip64 = i + 4;
      // A block that claims more than the extra field holds is cut at its end, so no value is
      // written past the span.
      zip64_end = std::min(extra.size(), zip64 + length);
      break;
    }
    i += 4 + length;
  }
  for (std::size_t i = 0; i < at.size(); ++i) {
    if (Get32(&record[at[i]]) == Max32) {
      // Only fields holding all ones take up a place in the block, so a lone all-ones compressed
      // size has its value in the first 8 bytes. This is why the order of `at` matters.
      if (zip64 + 8 > zip64_end) return false;
      Put64(&extra[zip64], values[i]);
      zip64 += 8;
    } else {
      // 0xFFFFFFFF itself is refused too, since a reader would take it as a pointer to the ZIP64
      // field. On false, earlier fields may already be changed, so the record must not be written.
      if (values[i] >= Max32) return false;
      Put32(&record[at[i]], static_cast<std::uint32_t>(values[i]));
    }
  }
  return true;
}

// What a recompressed member came to.
struct Packed {
  // Taken over the uncompressed bytes, as `size` is; `packed` counts the bytes that went into the
  // archive.
  std::uint32_t crc = 0;
  std::uint64_t packed = 0;
  std::uint64_t size = 0;
};

// Good for one Run: at_ and result_ start fresh and are not reset. The archive, plan, output and
// scratch are held by reference and must outlive it.
class Rewrite {
 public:
  Rewrite(ScanFile& archive, const ZipPlan& plan, ScanFile& out, ScratchFiles& scratch)
      : in_(archive), plan_(plan), out_(out), scratch_(scratch) {}

  RewriteResult Run();

 private:
  // Returns false so that a caller can record the failure and leave in one statement.
  bool Fail(RewriteStep step, FileError error) {
    result_.step = step;
    result_.error = error;
    return false;
  }
  bool Put(std::span<const std::uint8_t> bytes) {
    if (const FileError error = out_.WriteAt(at_, bytes)) return Fail(RewriteStep::Writing, error);
    at_ += bytes.size();
    return true;
  }
  // Fills all of `bytes` or fails: an archive that ends too early is reported as RewriteWrong on
  // the reading side.
  bool Get(std::uint64_t offset, std::span<std::uint8_t> bytes) {
    bool whole = false;
    if (const FileError error = ReadExactly(in_, offset, bytes, whole)) {
      return Fail(RewriteStep::Reading, error);
    }
    return whole || Fail(RewriteStep::Reading, RewriteWrong);
  }
  // Copies the bytes from `from` to `to` with `patches`, at offsets in the
  // archive, laid over them.
  bool Copy(std::uint64_t from, std::uint64_t to, std::span<const Patch> patches = {});
  // Writes the archive inside, which `repair` changes, anew into `inner`.
  bool Inner(const MemberRepair& repair, SpillFile& inner);
  bool Repaired(const MemberRepair& repair, std::uint64_t limit, Packed& packed);
  // Reads the repaired member's bytes from `source` and writes them
  // compressed by `method`.
  template <typename Source>
  bool Compress(Source& source, std::uint16_t method, int level, Packed& packed);

  ScanFile& in_;
  const ZipPlan& plan_;
  ScanFile& out_;
  ScratchFiles& scratch_;
  std::uint64_t at_ = 0;
  // Shared by Copy and by the deflater's output. Compress therefore needs a separate input buffer,
  // as the deflater still reads its input while this one is filled and written out.
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(Block);
  RewriteResult result_;
};

bool Rewrite::Copy(std::uint64_t from, std::uint64_t to, std::span<const Patch> patches) {
  while (from < to) {
    const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(Block, to - from));
    if (!Get(from, std::span(buffer_).first(part))) return false;
    // `from` tells where in the archive the buffer begins, so the same patches can be passed for
    // each block.
    LayPatches(patches, from, std::span(buffer_).first(part));
    if (!Put(std::span(buffer_).first(part))) return false;
    from += part;
  }
  return true;
}

// `source` fills the span and sets the count, with 0 for the end; when it returns false it has
// already recorded the failure. `packed` must come in zeroed, since the CRC-32 and size are added
// to it.
template <typename Source>
bool Rewrite::Compress(Source& source, std::uint16_t method, int level, Packed& packed) {
  std::vector<std::uint8_t> input(Block);
  const std::uint64_t start = at_;
  if (method == Stored) {
    for (;;) {
      std::size_t count = 0;
      if (!source(std::span(input), count)) return false;
      if (count == 0) break;
      packed.crc = Crc32(packed.crc, std::span(input).first(count));
      packed.size += count;
      if (!Put(std::span(input).first(count))) return false;
    }
    packed.packed = at_ - start;
    return true;
  }
  RawDeflater deflater(level);
  for (bool finish = false; !finish;) {
    std::size_t count = 0;
    if (!source(std::span(input), count)) return false;
    packed.crc = Crc32(packed.crc, std::span(input).first(count));
    packed.size += count;
    // The end shows only as an empty read, so the last round feeds no input and just finishes the
    // stream. An empty member gets there on its first read and still yields a complete deflate
    // stream.
    finish = count == 0;
    std::span<const std::uint8_t> rest = std::span(input).first(count);
    for (;;) {
      const CodecStep step = deflater.Deflate(rest, finish, buffer_);
      if (step.status == CodecStatus::OutOfMemory) {
        return Fail(RewriteStep::Writing, InflateOutOfMemory);
      }
      if (step.status == CodecStatus::BadData) return Fail(RewriteStep::Writing, RewriteWrong);
      if (!Put(std::span(buffer_).first(step.made))) return false;
      rest = rest.subspan(step.used);
      // Before the end, a completely filled output buffer may mean that more is waiting, so the
      // round ends only with all input used and room to spare. When finishing, only End will do.
      if (finish ? step.status == CodecStatus::End : rest.empty() && step.made < buffer_.size()) {
        break;
      }
    }
  }
  packed.packed = at_ - start;
  return true;
}

bool Rewrite::Repaired(const MemberRepair& repair, std::uint64_t limit, Packed& packed) {
  const ZipEntry& entry = plan_.directory.entries[repair.entry];
  std::vector<std::uint8_t> header(static_cast<std::size_t>(repair.data - entry.local));
  if (!Get(entry.local, header)) return false;
  // The old header goes out first to hold the place, and is written again here once the sizes are
  // known. Its length does not change, so the data after it stays where it is.
  const std::uint64_t header_at = at_;
  if (!Put(header)) return false;

  if (repair.inner) {
    SpillFile inner(scratch_);
    if (!Inner(repair, inner)) return false;
    std::uint64_t position = 0;
    auto source = [&](std::span<std::uint8_t> buffer, std::size_t& count) {
      if (const FileError error = inner.ReadAt(position, buffer, count)) {
        // The spill file is scratch space rather than the source archive, so failing to read it
        // counts as a writing failure.
        return Fail(RewriteStep::Writing, error);
      }
      position += count;
      return true;
    };
    if (!Compress(source, entry.method, Level(entry.flags), packed)) return false;
  } else {
    MemberStream stream(in_, entry, repair.data);
    std::uint64_t position = 0;
    auto source = [&](std::span<std::uint8_t> buffer, std::size_t& count) {
      if (const FileError error = stream.Read(buffer, count)) {
        return Fail(RewriteStep::Reading, error);
      }
      // Patch offsets here count the member's uncompressed bytes, so `position` may advance only
      // after the patches are laid.
      LayPatches(repair.patches, position, buffer.first(count));
      position += count;
      return true;
    };
    if (!Compress(source, entry.method, Level(entry.flags), packed)) return false;
  }

  // The sizes and CRC-32 in the local header, unless a data descriptor
  // holds them and the header leaves them zero, as it may.
  const std::uint16_t flags = Get16(&header[6]);
  // A header with all ones in its size fields is not zero, so its ZIP64 values are updated even
  // when a descriptor follows.
  const bool zeros = Get32(&header[14]) == 0 && Get32(&header[18]) == 0 && Get32(&header[22]) == 0;
  const std::uint64_t old_end = repair.data + entry.packed;
  if ((flags & FlagDescriptor) == 0 || !zeros) {
    Put32(&header[14], packed.crc);
    const std::size_t name = Get16(&header[26]);
    // Uncompressed size before compressed, as SetFields needs; a local header has no offset field
    // to set.
    const std::size_t fields[] = {22, 18};
    const std::uint64_t values[] = {packed.size, packed.packed};
    if (!SetFields(header, std::span(header).subspan(LocalHeaderSize + name), fields, values)) {
      return Fail(RewriteStep::Writing, RewriteTooLarge);
    }
    if (const FileError error = out_.WriteAt(header_at, header)) {
      return Fail(RewriteStep::Writing, error);
    }
  }
  if ((flags & FlagDescriptor) == 0) return Copy(old_end, limit);

  // The descriptor in the form the member had: with or without its
  // signature, with 64-bit sizes where the local header has ZIP64's.
  std::uint8_t old[4] = {};
  // With fewer than 4 bytes before the limit, `old` stays zero and counts as having no signature.
  if (old_end + 4 <= limit && !Get(old_end, old)) return false;
  const bool signature = Get32(old) == DescriptorSig;
  MemberPlace place;
  if (const FileError error = PlaceMember(in_, entry, limit, place)) {
    return Fail(RewriteStep::Reading, error);
  }
  std::uint8_t descriptor[24] = {};
  std::size_t length = 0;
  if (signature) {
    Put32(descriptor, DescriptorSig);
    length = 4;
  }
  Put32(descriptor + length, packed.crc);
  length += 4;
  if (place.zip64) {
    // The compressed size comes first here, the reverse of the ZIP64 extra field. The longest
    // form, 4 + 4 + 16 bytes, exactly fills the array.
    Put64(descriptor + length, packed.packed);
    Put64(descriptor + length + 8, packed.size);
    length += 16;
  } else {
    if (packed.packed >= Max32 || packed.size >= Max32) {
      return Fail(RewriteStep::Writing, RewriteTooLarge);
    }
    Put32(descriptor + length, static_cast<std::uint32_t>(packed.packed));
    Put32(descriptor + length + 4, static_cast<std::uint32_t>(packed.size));
    length += 8;
  }
  if (!Put(std::span(descriptor, length))) return false;
  // The new descriptor has the old one's form and so its length, which is skipped in the source.
  // Whatever lies between it and the limit is kept.
  return Copy(std::min(old_end + length, limit), limit);
}

bool Rewrite::Inner(const MemberRepair& repair, SpillFile& inner) {
  // Inflated again rather than kept from the search, so that a rewrite
  // holds the copies of one path of archives at a time, however many
  // archives inside have repairs.
  SpillFile copy(scratch_);
  const Inflated inflated =
      InflateMember(in_, plan_.directory.entries[repair.entry], repair.data, copy);
  if (inflated.error) {
    return Fail(inflated.writing ? RewriteStep::Writing : RewriteStep::Reading, inflated.error);
  }
  if (inflated.out_of_memory) return Fail(RewriteStep::Writing, InflateOutOfMemory);
  // The search inflated the same bytes of the held file whole.
  if (!inflated.Whole()) return Fail(RewriteStep::Reading, RewriteWrong);
  const RewriteResult written = RewriteZip(copy, *repair.inner, inner, scratch_);
  if (written) return Fail(written.step, written.error);
  // Checked here because the outer check only inflates this member and does not look at the
  // directory inside it.
  const RewriteResult checked = CheckRewrite(inner, written.size, *repair.inner);
  if (checked) return Fail(RewriteStep::Checking, checked.error);
  return true;
}

RewriteResult Rewrite::Run() {
  const ZipDirectory& d = plan_.directory;
  const std::vector<std::uint64_t> limits = MemberLimits(d);
  std::map<std::size_t, const MemberRepair*> repairs;
  for (const MemberRepair& repair : plan_.repairs) repairs[repair.entry] = &repair;
  std::map<std::size_t, Packed> packed;

  if (!Copy(0, d.start, plan_.stub)) return result_;
  // The members in file order, each header's bytes once even where a
  // directory lists it twice.
  std::vector<std::size_t> order(d.entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // A stable sort keeps entries that share a local header in directory order, so the first one
  // listed is the one written.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return d.entries[a].local < d.entries[b].local;
  });
  std::map<std::uint64_t, std::uint64_t> moved;  // old local header offset to new
  for (const std::size_t i : order) {
    const ZipEntry& e = d.entries[i];
    if (moved.contains(e.local)) continue;
    // Noted before the member is written, as writing moves at_ on.
    moved[e.local] = at_;
    if (const auto repair = repairs.find(i); repair != repairs.end()) {
      if (!Repaired(*repair->second, limits[i], packed[i])) return result_;
    } else if (!Copy(e.local, limits[i])) {
      return result_;
    }
  }

  const std::uint64_t directory = at_;
  for (std::size_t i = 0; i < d.entries.size(); ++i) {
    const ZipEntry& e = d.entries[i];
    std::vector<std::uint8_t> record(e.record_size);
    if (!Get(e.record, record)) return result_;
    // Recorded offsets are places in the file less the archive's shift: with a shift of 700, a
    // member now at 700 is recorded as 0.
    std::uint64_t values[] = {e.size, e.packed, moved[e.local] - d.shift};
    if (const auto p = packed.find(i); p != packed.end()) {
      Put32(&record[16], p->second.crc);
      values[0] = p->second.size;
      values[1] = p->second.packed;
    }
    const std::size_t name = Get16(&record[28]);
    const std::size_t extra = Get16(&record[30]);
    const std::size_t fields[] = {24, 20, 42};
    // The span stops at the extra field's end, so that the entry's comment after it is not
    // searched for a ZIP64 block.
    if (!SetFields(record, std::span(record).subspan(DirectoryEntrySize + name, extra), fields,
                   values)) {
      Fail(RewriteStep::Writing, RewriteTooLarge);
      return result_;
    }
    if (!Put(record)) return result_;
  }
  const std::uint64_t directory_size = at_ - directory;

  if (d.zip64) {
    std::vector<std::uint8_t> record(static_cast<std::size_t>(d.zip64_locator - d.zip64_end));
    if (!Get(d.zip64_end, record)) return result_;
    const std::uint64_t zip64_end = at_;
    Put64(&record[40], directory_size);
    Put64(&record[48], directory - d.shift);
    if (!Put(record)) return result_;
    std::uint8_t locator[Zip64LocatorSize];
    if (!Get(d.zip64_locator, locator)) return result_;
    Put64(locator + 8, zip64_end - d.shift);
    if (!Put(locator)) return result_;
  }
  std::vector<std::uint8_t> end(static_cast<std::size_t>(d.size - d.end));
  if (!Get(d.end, end)) return result_;
  const std::size_t fields[] = {12, 16};
  const std::uint64_t values[] = {directory_size, directory - d.shift};
  for (std::size_t i = 0; i < 2; ++i) {
    // All ones beside a ZIP64 record means that the value is there, already updated above. Without
    // one it is an ordinary value and is replaced.
    if (Get32(&end[fields[i]]) == Max32 && d.zip64) continue;
    if (values[i] >= Max32) {
      Fail(RewriteStep::Writing, RewriteTooLarge);
      return result_;
    }
    Put32(&end[fields[i]], static_cast<std::uint32_t>(values[i]));
  }
  if (!Put(end)) return result_;
  // Set only once everything is written, so a failed rewrite reports a size of 0.
  result_.size = at_;
  return result_;
}

}  // namespace

RewriteResult RewriteZip(ScanFile& archive, const ZipPlan& plan, ScanFile& out,
                         ScratchFiles& scratch) {
  return Rewrite(archive, plan, out, scratch).Run();
}

RewriteResult CheckRewrite(ScanFile& written, std::uint64_t size, const ZipPlan& plan) {
  RewriteResult result;
  result.step = RewriteStep::Checking;
  result.size = size;
  ZipDirectory d;
  ZipFound found = ZipFound::NotZip;
  result.error = ReadZipDirectory(written, size, d, found);
  if (result.error) return result;
  const std::vector<ZipEntry>& was = plan.directory.entries;
  // The same names in the same order also make the plan's entry indexes valid for the new
  // directory.
  if (found != ZipFound::Zip || d.entries.size() != was.size() || d.start != plan.directory.start ||
      !std::equal(d.entries.begin(), d.entries.end(), was.begin(),
                  [](const ZipEntry& a, const ZipEntry& b) { return a.name == b.name; })) {
    result.error = RewriteWrong;
    return result;
  }
  const std::vector<std::uint64_t> limits = MemberLimits(d);
  std::vector<std::uint8_t> buffer(Block);
  for (const MemberRepair& repair : plan.repairs) {
    const ZipEntry& entry = d.entries[repair.entry];
    MemberPlace place;
    result.error = PlaceMember(written, entry, limits[repair.entry], place);
    if (result.error) return result;
    if (!place.agrees) {
      result.error = RewriteWrong;
      return result;
    }
    MemberStream stream(written, entry, place.data);
    // Starting at 1 enters the loop; reading on to the empty read makes the stream go through the
    // whole member, and damage it reports becomes RewriteWrong.
    for (std::size_t count = 1; count > 0;) {
      result.error = stream.Read(buffer, count);
      if (result.error == MemberDamaged) result.error = RewriteWrong;
      if (result.error) return result;
    }
  }
  return result;
}

}  // namespace slowtick
