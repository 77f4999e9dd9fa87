/*
 * Presents a list of extents as one continuous file. Reads, writes and offset lookups all go
 * through Find, which turns a file offset into an extent and the file offset where that extent
 * begins; the place in the image is then the extent's offset plus the distance from there. Find
 * remembers its last hit, so even a lookup changes the object's state, though not its results.
 */
#include "image/extent_file.h"

#include <algorithm>

namespace slowtick {

// The extents are kept as a span, so the caller's list must outlive this object. Runs of unstored
// zeros count towards the size.
ExtentFile::ExtentFile(ScanFile& image, std::span<const ImageExtent> extents)
    : image_(image), extents_(extents) {
  for (const ImageExtent& extent : extents_) size_ += extent.length;
}

std::size_t ExtentFile::Find(std::uint64_t offset, std::uint64_t& begins) {
  // The scan reads in file order, so the search starts where the last ended.
  std::size_t k = 0;
  begins = 0;
  // An offset before the remembered extent restarts the walk at the first one. An extent of length
  // 0 is never returned, as no offset lies below its end.
  if (offset >= hint_begins_) {
    k = hint_;
    begins = hint_begins_;
  }
  for (; k < extents_.size(); ++k) {
    if (offset < begins + extents_[k].length) {
      hint_ = k;
      hint_begins_ = begins;
      return k;
    }
    begins += extents_[k].length;
  }
  return extents_.size();
}

FileError ExtentFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                             std::size_t& count) {
  count = 0;
  std::uint64_t begins = 0;
  for (std::size_t k = Find(offset, begins); k < extents_.size() && count < buffer.size(); ++k) {
    const ImageExtent& extent = extents_[k];
    // Nonzero only in the first extent touched; later ones are entered at their start. With
    // extents of 100 and 50 bytes, 20 bytes from offset 95 are 5 at 95 and then 15 at 0.
    const std::uint64_t within = offset + count - begins;
    const std::size_t length = static_cast<std::size_t>(
        std::min<std::uint64_t>(extent.length - within, buffer.size() - count));
    const auto part = buffer.subspan(count, length);
    if (extent.offset == ImageExtent::Zeros) {
      std::fill(part.begin(), part.end(), std::uint8_t{0});
    } else {
      std::size_t read = 0;
      if (const FileError error = image_.ReadAt(extent.offset + within, part, read)) return error;
      // What was read before a short read still counts, and the caller sees success with a smaller
      // count.
      count += read;
      // The image ends before the file does: a truncated image.
      if (read != length) return {};
      begins += extent.length;
      continue;
    }
    count += length;
    begins += extent.length;
  }
  return {};
}

FileError ExtentFile::Read(std::span<std::uint8_t> buffer, std::size_t& count) {
  if (const FileError error = ReadAt(position_, buffer, count)) return error;
  position_ += count;
  return {};
}

FileError ExtentFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  // Compared by subtraction, since offset + bytes.size() could wrap around; the first test keeps
  // size_ - offset from doing so.
  if (offset > size_ || bytes.size() > size_ - offset) return OutOfRange;
  std::uint64_t begins = 0;
  const std::size_t first = Find(offset, begins);
  // Checked first, so that a refused write writes nothing.
  std::uint64_t at = begins;
  // The range check above guarantees that the extents cover all the bytes, so k needs no bound in
  // either loop.
  for (std::size_t k = first, done = 0; done < bytes.size(); ++k) {
    if (extents_[k].offset == ImageExtent::Zeros) return OutOfRange;
    done += static_cast<std::size_t>(
        std::min<std::uint64_t>(extents_[k].length - (offset + done - at), bytes.size() - done));
    at += extents_[k].length;
  }
  std::size_t done = 0;
  for (std::size_t k = first; done < bytes.size(); ++k) {
    const std::uint64_t within = offset + done - begins;
    const std::size_t length = static_cast<std::size_t>(
        std::min<std::uint64_t>(extents_[k].length - within, bytes.size() - done));
    if (const FileError error =
            image_.WriteAt(extents_[k].offset + within, bytes.subspan(done, length))) {
      return error;
    }
    done += length;
    begins += extents_[k].length;
  }
  return {};
}

// Gives 0 where the image has no byte for the offset: past the end or in unstored zeros.
FileOffset ExtentFile::Outer(FileOffset offset) {
  std::uint64_t begins = 0;
  const std::size_t k = Find(offset, begins);
  if (k == extents_.size() || extents_[k].offset == ImageExtent::Zeros) return 0;
  return extents_[k].offset + (offset - begins);
}

// The end is a file offset, not one in the image; for unstored zeros too it is the end of their
// run.
FileOffset ExtentFile::PlaceEnd(FileOffset offset) {
  std::uint64_t begins = 0;
  const std::size_t k = Find(offset, begins);
  return k == extents_.size() ? size_ : begins + extents_[k].length;
}

}  // namespace slowtick
