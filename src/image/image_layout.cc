#include "image/image_layout.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "archive/zip_directory.h"
#include "engine/image_mark.h"
#include "engine/little_endian.h"
#include "image/cd_sector.h"
#include "image/iso9660.h"

namespace slowtick {
namespace {

std::uint32_t Be32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}
std::uint64_t Be64(const std::uint8_t* p) {
  return (static_cast<std::uint64_t>(Be32(p)) << 32) | Be32(p + 4);
}

bool StartsWith(std::span<const std::uint8_t> bytes, std::string_view mark, std::size_t at = 0) {
  return bytes.size() >= at + mark.size() &&
         std::memcmp(bytes.data() + at, mark.data(), mark.size()) == 0;
}

constexpr std::string_view VhdCookie = "conectix";
constexpr std::size_t VhdFooterSize = 512;
constexpr std::uint32_t VhdFixed = 2;
constexpr std::uint32_t VhdDynamic = 3;

// The disk that the partitions and volumes lie on, mapped to the image
// file: at the same offsets, or through a dynamic VHD's block table.
class Disk {
 public:
  Disk(ScanFile& file, std::uint64_t size) : file_(file), file_size_(size), size_(size) {}

  /// A dynamic VHD's blocks of `block` bytes, each a sector bitmap of
  /// `bitmap` bytes and its data, at the sectors `table` gives.
  void UseBlocks(std::uint64_t size, std::uint32_t block, std::uint32_t bitmap,
                 std::vector<std::uint32_t> table) {
    size_ = size;
    block_ = block;
    bitmap_ = bitmap;
    table_ = std::move(table);
  }

  void UseSize(std::uint64_t size) { size_ = size; }
  [[nodiscard]] std::uint64_t size() const { return size_; }
  [[nodiscard]] ScanFile& file() { return file_; }

  /// Appends where the disk's bytes [offset, offset + length) lie; false
  /// where they reach past the disk's end.
  bool Map(std::uint64_t offset, std::uint64_t length, std::vector<ImageExtent>& out) const {
    if (offset > size_ || length > size_ - offset) return false;
    while (length > 0) {
      ImageExtent piece{offset, length};
      if (block_ != 0) {
        const std::uint64_t index = offset / block_;
        const std::uint64_t within = offset % block_;
        piece.length = std::min<std::uint64_t>(length, block_ - within);
        const std::uint32_t sector =
            index < table_.size() ? table_[static_cast<std::size_t>(index)] : ~std::uint32_t{0};
        piece.offset = sector == ~std::uint32_t{0} ? ImageExtent::Zeros
                                                   : std::uint64_t{sector} * 512 + bitmap_ + within;
        // A block that the table places past the file's end holds nothing.
        if (piece.offset != ImageExtent::Zeros &&
            (piece.offset > file_size_ || piece.length > file_size_ - piece.offset)) {
          return false;
        }
      }
      Append(out, piece);
      offset += piece.length;
      length -= piece.length;
    }
    return true;
  }

  /// Reads the disk's bytes at `offset`; false where the disk or the file
  /// ends first.
  [[nodiscard]] FileError Read(std::uint64_t offset, std::span<std::uint8_t> buffer, bool& whole) {
    whole = false;
    scratch_.clear();
    if (!Map(offset, buffer.size(), scratch_)) return {};
    std::size_t at = 0;
    for (const ImageExtent& piece : scratch_) {
      const auto part = buffer.subspan(at, static_cast<std::size_t>(piece.length));
      if (piece.offset == ImageExtent::Zeros) {
        std::fill(part.begin(), part.end(), std::uint8_t{0});
      } else {
        std::size_t count = 0;
        if (const FileError error = file_.ReadAt(piece.offset, part, count)) return error;
        if (count != part.size()) return {};
      }
      at += part.size();
    }
    whole = true;
    return {};
  }

  /// Adds `piece` to `out`, joined to the last one where it follows it.
  static void Append(std::vector<ImageExtent>& out, ImageExtent piece) {
    if (!out.empty()) {
      ImageExtent& last = out.back();
      const bool zeros = last.offset == ImageExtent::Zeros && piece.offset == ImageExtent::Zeros;
      if (zeros ||
          (last.offset != ImageExtent::Zeros && last.offset + last.length == piece.offset)) {
        last.length += piece.length;
        return;
      }
    }
    out.push_back(piece);
  }

 private:
  ScanFile& file_;
  std::uint64_t file_size_;
  std::uint64_t size_;
  std::uint32_t block_ = 0;
  std::uint32_t bitmap_ = 0;
  std::vector<std::uint32_t> table_;
  std::vector<ImageExtent> scratch_;
};

// The BIOS parameter block of a FAT volume's boot sector, where it is one.
struct Bpb {
  std::uint32_t sector = 0;   // bytes per sector
  std::uint32_t cluster = 0;  // bytes per cluster
  std::uint32_t reserved = 0;
  std::uint32_t fats = 0;
  std::uint32_t root_entries = 0;
  std::uint64_t sectors = 0;
  std::uint32_t fat_sectors = 0;
  std::uint32_t root_cluster = 0;
};

bool PowerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

std::optional<Bpb> ReadBpb(std::span<const std::uint8_t> sector) {
  if (!IsFatBootSector(sector)) return std::nullopt;
  const std::uint8_t* boot = sector.data();
  Bpb bpb;
  bpb.sector = Get16(boot + 11);
  const std::uint32_t per_cluster = boot[13];
  bpb.reserved = Get16(boot + 14);
  bpb.fats = boot[16];
  bpb.root_entries = Get16(boot + 17);
  bpb.sectors = Get16(boot + 19) != 0 ? Get16(boot + 19) : Get32(boot + 32);
  bpb.fat_sectors = Get16(boot + 22);
  if (bpb.fat_sectors == 0) {
    bpb.fat_sectors = Get32(boot + 36);
    bpb.root_cluster = Get32(boot + 44);
  }
  bpb.cluster = bpb.sector * per_cluster;
  return bpb;
}

// Partition types of FAT volumes, hidden ones too, and of extended
// partitions, which chain the logical ones.
bool FatType(std::uint8_t type) {
  switch (type & 0xEF) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x0B:
    case 0x0C:
    case 0x0E:
      return true;
    default:
      return false;
  }
}
bool ExtendedType(std::uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// The bytes of a directory, read in pieces: a FAT12/16 root's sectors or a
// directory's cluster chain.
constexpr std::size_t EntrySize = 32;
// A FAT directory holds at most 65,536 entries.
constexpr std::uint64_t MostDirectoryBytes = 65536 * EntrySize;
constexpr int MostDepth = 32;

// UTF-8 of one Unicode code point.
void PutUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Code page 437's upper half, the characters of the short names that DOS
// wrote.
constexpr std::array<std::uint16_t, 128> Cp437 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// One part of an 8.3 name, its trailing blanks dropped, in lower case
// where the entry's case flag says (as Windows NT writes such names).
void PutShortPart(std::string& out, const std::uint8_t* bytes, std::size_t length, bool lower) {
  while (length > 0 && bytes[length - 1] == ' ') --length;
  for (std::size_t k = 0; k < length; ++k) {
    std::uint8_t c = bytes[k];
    // 05h stands for E5h, which marks a deleted entry.
    if (k == 0 && c == 0x05) c = 0xE5;
    if (lower && c >= 'A' && c <= 'Z') c = static_cast<std::uint8_t>(c + ('a' - 'A'));
    PutUtf8(out, c < 0x80 ? c : Cp437[c - 0x80]);
  }
}

std::string ShortName(const std::uint8_t* entry) {
  std::string name;
  PutShortPart(name, entry, 8, (entry[12] & 0x08) != 0);
  std::size_t extension = 3;
  while (extension > 0 && entry[8 + extension - 1] == ' ') --extension;
  if (extension > 0) {
    name += '.';
    PutShortPart(name, entry + 8, 3, (entry[12] & 0x10) != 0);
  }
  return name;
}

std::uint8_t ShortNameSum(const std::uint8_t* entry) {
  std::uint8_t sum = 0;
  for (int k = 0; k < 11; ++k) {
    sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + entry[k]);
  }
  return sum;
}

// The long name that VFAT entries before a short one spell, as UTF-16 in
// pieces of 13 characters.
class LongName {
 public:
  void Clear() { pieces_ = 0; }

  void Take(const std::uint8_t* entry) {
    const unsigned order = entry[0] & 0x3F;
    if ((entry[0] & 0x40) != 0) {
      count_ = order;
      pieces_ = 0;
      sum_ = entry[13];
      units_.assign(order * 13, 0xFFFF);
    } else if (pieces_ == 0 || order != count_ - pieces_ || entry[13] != sum_) {
      pieces_ = 0;
      return;
    }
    if (order == 0 || order > 20) {
      pieces_ = 0;
      return;
    }
    static constexpr int Offsets[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (unsigned k = 0; k < 13; ++k) units_[(order - 1) * 13 + k] = Get16(entry + Offsets[k]);
    ++pieces_;
  }

  /// The name, where the pieces before the short `entry` are whole and
  /// belong to it.
  bool Get(const std::uint8_t* entry, std::string& out) const {
    if (pieces_ == 0 || pieces_ != count_ || sum_ != ShortNameSum(entry)) return false;
    out.clear();
    for (std::size_t k = 0; k < units_.size(); ++k) {
      std::uint32_t c = units_[k];
      if (c == 0 || c == 0xFFFF) break;
      if (c >= 0xD800 && c < 0xDC00 && k + 1 < units_.size() && units_[k + 1] >= 0xDC00 &&
          units_[k + 1] < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (units_[++k] - 0xDC00);
      } else if (c >= 0xD800 && c < 0xE000) {
        c = 0xFFFD;
      }
      PutUtf8(out, c);
    }
    return !out.empty();
  }

 private:
  unsigned count_ = 0;
  unsigned pieces_ = 0;
  std::uint8_t sum_ = 0;
  std::vector<std::uint16_t> units_;
};

// One FAT volume's files.
class FatVolume {
 public:
  FatVolume(Disk& disk, std::uint64_t start, const Bpb& bpb, ImageContents& contents,
            std::string prefix)
      : disk_(disk), start_(start), bpb_(bpb), contents_(contents), prefix_(std::move(prefix)) {}

  /// Lists the files; false where the volume is not one after all (its
  /// areas past the disk), which leaves its bytes to the plain search.
  [[nodiscard]] FileError List(bool& listed) {
    listed = false;
    const std::uint64_t fat_start = std::uint64_t{bpb_.reserved} * bpb_.sector;
    const std::uint64_t fat_bytes = std::uint64_t{bpb_.fat_sectors} * bpb_.sector;
    const std::uint64_t root_bytes = std::uint64_t{bpb_.root_entries} * EntrySize;
    root_start_ = fat_start + fat_bytes * bpb_.fats;
    data_start_ = root_start_ + (root_bytes + bpb_.sector - 1) / bpb_.sector * bpb_.sector;
    const std::uint64_t volume = bpb_.sectors * bpb_.sector;
    if (data_start_ >= volume || start_ + data_start_ > disk_.size()) return {};
    clusters_ = (volume - data_start_) / bpb_.cluster;
    if (clusters_ == 0) return {};
    // The type is the count's that the boot sector claims; the clusters
    // kept track of are those the disk holds, so that a claim sizes nothing.
    const std::uint64_t held = (disk_.size() - start_ - data_start_) / bpb_.cluster;
    if (clusters_ < 4085) {
      bits_ = 12;
    } else if (clusters_ < 65525) {
      bits_ = 16;
    } else {
      bits_ = 32;
      if (bpb_.root_cluster < 2) return {};
    }
    // The FAT must have room for an entry of every cluster.
    if ((clusters_ + 2) * bits_ / 8 > fat_bytes) return {};
    fat_start_ = fat_start;
    clusters_ = std::min(clusters_, held);
    used_.assign(static_cast<std::size_t>(clusters_ + 2), false);
    listed = true;
    if (bits_ == 32) {
      std::vector<std::uint8_t> root;
      if (const FileError error = ReadChain(bpb_.root_cluster, root)) return error;
      return Walk(root, {}, {}, 0);
    }
    std::vector<std::uint8_t> root(static_cast<std::size_t>(root_bytes));
    bool whole = false;
    if (const FileError error = disk_.Read(start_ + root_start_, root, whole)) return error;
    if (!whole) return Damaged(ImageUnread::ChainOutside);
    return Walk(root, {}, {}, 0);
  }

 private:
  FileError Damaged(ImageUnread why) {
    if (contents_.found != ImageFound::AsBytes) {
      contents_.found = ImageFound::AsBytes;
      contents_.why = why;
    }
    return {};
  }
  bool Stopped() const { return contents_.found == ImageFound::AsBytes; }

  // The FAT's entry of `cluster`, read through a cache of one piece of it.
  FileError Next(std::uint64_t cluster, std::uint32_t& next) {
    const std::uint64_t at = bits_ == 12 ? cluster + cluster / 2 : cluster * (bits_ / 8);
    std::uint8_t bytes[4] = {};
    const std::size_t width = bits_ == 32 ? 4 : 2;
    for (std::size_t k = 0; k < width; ++k) {
      const std::uint64_t byte = at + k;
      if (byte < cache_at_ || byte >= cache_at_ + cache_size_) {
        cache_at_ = byte / Cache * Cache;
        const std::uint64_t fat_bytes = std::uint64_t{bpb_.fat_sectors} * bpb_.sector;
        cache_size_ =
            static_cast<std::size_t>(std::min<std::uint64_t>(Cache, fat_bytes - cache_at_));
        bool whole = false;
        if (const FileError error = disk_.Read(start_ + fat_start_ + cache_at_,
                                               std::span(cache_).first(cache_size_), whole)) {
          cache_size_ = 0;
          return error;
        }
        if (!whole) {
          cache_size_ = 0;
          next = 0;
          return {};
        }
      }
      bytes[k] = cache_[static_cast<std::size_t>(byte - cache_at_)];
    }
    if (bits_ == 12) {
      const std::uint32_t pair = Get16(bytes);
      next = (cluster & 1) != 0 ? pair >> 4 : pair & 0xFFF;
      if (next >= 0xFF8) next = EndOfChain;
      if (next == 0xFF7) next = 0;
    } else if (bits_ == 16) {
      next = Get16(bytes);
      if (next >= 0xFFF8) next = EndOfChain;
      if (next == 0xFFF7) next = 0;
    } else {
      next = Get32(bytes) & 0x0FFFFFFF;
      if (next >= 0x0FFFFFF8) next = EndOfChain;
      if (next == 0x0FFFFFF7) next = 0;
    }
    return {};
  }

  // Follows the chain from `first`, marking its clusters used; `keep` of
  // its bytes (all for a directory, Whole) land in `extents`. A cross-link
  // or a chain that leaves the volume or ends before `keep` bytes marks the
  // image damaged.
  FileError Follow(std::uint32_t first, std::uint64_t keep, std::vector<ImageExtent>& extents) {
    const bool whole = keep == Whole;
    std::uint64_t cluster = first;
    while (cluster != EndOfChain) {
      if (cluster < 2 || cluster >= clusters_ + 2) return Damaged(ImageUnread::ChainOutside);
      if (used_[static_cast<std::size_t>(cluster)]) return Damaged(ImageUnread::CrossLinked);
      used_[static_cast<std::size_t>(cluster)] = true;
      if (keep > 0) {
        const std::uint64_t length = std::min<std::uint64_t>(keep, bpb_.cluster);
        const std::uint64_t at = start_ + data_start_ + (cluster - 2) * bpb_.cluster;
        if (!disk_.Map(at, length, extents)) return Damaged(ImageUnread::ChainOutside);
        keep -= length;
      }
      std::uint32_t next = 0;
      if (const FileError error = Next(cluster, next)) return error;
      cluster = next;
    }
    if (keep > 0 && !whole) return Damaged(ImageUnread::ChainOutside);
    return {};
  }

  FileError ReadChain(std::uint32_t first, std::vector<std::uint8_t>& bytes) {
    std::vector<ImageExtent> extents;
    if (const FileError error = Follow(first, Whole, extents)) return error;
    if (Stopped()) return {};
    for (const ImageExtent& piece : extents) {
      if (bytes.size() >= MostDirectoryBytes) break;
      const std::size_t at = bytes.size();
      const std::size_t length =
          static_cast<std::size_t>(std::min<std::uint64_t>(piece.length, MostDirectoryBytes - at));
      bytes.resize(at + length);
      if (piece.offset == ImageExtent::Zeros) continue;
      std::size_t count = 0;
      if (const FileError error =
              disk_.file().ReadAt(piece.offset, std::span(bytes).subspan(at, length), count)) {
        return error;
      }
      if (count != length) return Damaged(ImageUnread::ChainOutside);
    }
    return {};
  }

  FileError Walk(const std::vector<std::uint8_t>& directory, const std::string& path,
                 const std::string& short_path, int depth) {
    LongName long_name;
    for (std::size_t at = 0; at + EntrySize <= directory.size() && !Stopped(); at += EntrySize) {
      const std::uint8_t* entry = directory.data() + at;
      if (entry[0] == 0x00) break;
      if (entry[0] == 0xE5) {
        long_name.Clear();
        continue;
      }
      const std::uint8_t attributes = entry[11];
      if ((attributes & 0x3F) == 0x0F) {
        long_name.Take(entry);
        continue;
      }
      std::string name;
      const bool has_long = long_name.Get(entry, name);
      long_name.Clear();
      if ((attributes & 0x08) != 0) continue;  // the volume's label
      const std::string short_name = ShortName(entry);
      if (short_name == "." || short_name == ".." || short_name.empty()) continue;
      if (!has_long) name = short_name;
      const std::uint32_t cluster =
          Get16(entry + 26) |
          (bits_ == 32 ? static_cast<std::uint32_t>(Get16(entry + 20)) << 16 : 0);
      const std::string joined = Joined(path, name);
      const std::string short_joined = Joined(short_path, short_name);
      if ((attributes & 0x10) != 0) {
        if (depth + 1 >= MostDepth || cluster == 0) continue;
        std::vector<std::uint8_t> inner;
        if (const FileError error = ReadChain(cluster, inner)) return error;
        if (Stopped()) return {};
        if (const FileError error = Walk(inner, joined, short_joined, depth + 1)) return error;
        continue;
      }
      if (contents_.files.size() >= MostImageFiles) return Damaged(ImageUnread::TooManyFiles);
      const std::uint32_t size = Get32(entry + 28);
      ImageFileEntry file;
      file.path = joined;
      file.short_path = short_joined;
      if (size > 0) {
        if (const FileError error = Follow(cluster, size, file.extents)) return error;
        if (Stopped()) return {};
      }
      contents_.files.push_back(std::move(file));
    }
    return {};
  }

  // The path of the entry `name` in the directory `path`.
  std::string Joined(const std::string& path, const std::string& name) const {
    std::string out = path.empty() ? prefix_ : path;
    if (!path.empty()) out += '/';
    out += name;
    return out;
  }

  static constexpr std::uint32_t EndOfChain = 0xFFFFFFFF;
  static constexpr std::uint64_t Whole = ~std::uint64_t{0};
  static constexpr std::size_t Cache = 4096;

  Disk& disk_;
  std::uint64_t start_;
  Bpb bpb_;
  ImageContents& contents_;
  std::string prefix_;
  std::uint64_t fat_start_ = 0;
  std::uint64_t root_start_ = 0;
  std::uint64_t data_start_ = 0;
  std::uint64_t clusters_ = 0;
  unsigned bits_ = 12;
  std::vector<bool> used_;
  std::array<std::uint8_t, Cache> cache_{};
  std::uint64_t cache_at_ = 0;
  std::size_t cache_size_ = 0;
};

// A volume found on the disk, at its byte offset.
struct Volume {
  std::uint64_t start = 0;
  Bpb bpb;
};

constexpr int MostLogical = 128;

// The FAT volumes of the disk: one at its start, or those of its partition
// table, the logical ones of an extended partition in their chain's order.
FileError FindVolumes(Disk& disk, std::vector<Volume>& volumes) {
  std::array<std::uint8_t, 512> sector{};
  bool whole = false;
  if (const FileError error = disk.Read(0, sector, whole)) return error;
  if (!whole) return {};
  if (const std::optional<Bpb> bpb = ReadBpb(sector)) {
    volumes.push_back({0, *bpb});
    return {};
  }
  if (!IsPartitionTable(sector)) return {};
  const auto add = [&](std::uint64_t start) -> FileError {
    std::array<std::uint8_t, 512> boot{};
    bool read = false;
    if (const FileError error = disk.Read(start, boot, read)) return error;
    if (!read) return {};
    if (const std::optional<Bpb> bpb = ReadBpb(boot)) volumes.push_back({start, *bpb});
    return {};
  };
  const std::array<std::uint8_t, 512> table = sector;
  for (int k = 0; k < 4; ++k) {
    const std::uint8_t* entry = table.data() + 446 + 16 * k;
    const std::uint64_t first = Get32(entry + 8);
    if (FatType(entry[4])) {
      if (const FileError error = add(first * 512)) return error;
    } else if (ExtendedType(entry[4])) {
      // Each EBR names its logical partition, relative to itself, and the
      // next EBR, relative to the extended partition.
      std::uint64_t next = 0;
      for (int count = 0; count < MostLogical; ++count) {
        const std::uint64_t ebr = (first + next) * 512;
        std::array<std::uint8_t, 512> link{};
        bool read = false;
        if (const FileError error = disk.Read(ebr, link, read)) return error;
        if (!read || link[510] != 0x55 || link[511] != 0xAA) break;
        const std::uint8_t* logical = link.data() + 446;
        if (FatType(logical[4])) {
          if (const FileError error = add(ebr + std::uint64_t{Get32(logical + 8)} * 512))
            return error;
        }
        const std::uint8_t* chain = link.data() + 446 + 16;
        if (!ExtendedType(chain[4]) || Get32(chain + 8) == 0) break;
        next = Get32(chain + 8);
      }
    }
  }
  return {};
}

// A dynamic VHD's disk: its block table, read from the header that the
// footer's copy at the file's start points to.
FileError UseDynamicVhd(ScanFile& file, std::uint64_t size, const std::uint8_t* footer, Disk& disk,
                        bool& read) {
  read = false;
  std::array<std::uint8_t, 1024> header{};
  bool whole = false;
  const std::uint64_t at = Be64(footer + 16);
  if (at > size) return {};
  if (const FileError error = ReadExactly(file, at, header, whole)) return error;
  if (!whole || !StartsWith(header, "cxsparse")) return {};
  const std::uint64_t table_at = Be64(header.data() + 16);
  const std::uint32_t entries = Be32(header.data() + 28);
  const std::uint32_t block = Be32(header.data() + 32);
  const std::uint64_t disk_size = Be64(footer + 48);
  if (!PowerOfTwo(block) || block < 512 || entries == 0) return {};
  // The table lies in the file, so the file bounds what it takes.
  if (table_at > size || std::uint64_t{entries} * 4 > size - table_at) return {};
  if (disk_size > std::uint64_t{entries} * block) return {};
  std::vector<std::uint8_t> bytes(std::size_t{entries} * 4);
  if (const FileError error = ReadExactly(file, table_at, bytes, whole)) return error;
  if (!whole) return {};
  std::vector<std::uint32_t> table(entries);
  for (std::size_t k = 0; k < entries; ++k) table[k] = Be32(bytes.data() + 4 * k);
  const std::uint32_t bitmap = ((block / 512 + 7) / 8 + 511) / 512 * 512;
  disk.UseBlocks(disk_size, block, bitmap, std::move(table));
  read = true;
  return {};
}

// The kinds of a raw CD image's sectors, read a run of sectors at a time,
// as the files' extents ask for them in the order of their blocks.
class SectorKinds {
 public:
  SectorKinds(ScanFile& file, std::uint64_t size) : file_(file), sectors_(size / CdSectorSize) {}

  /// The kind of `sector`; Other for one that the image does not hold whole.
  [[nodiscard]] FileError Kind(std::uint64_t sector, CdSectorKind& kind) {
    kind = CdSectorKind::Other;
    if (sector >= sectors_) return {};
    if (sector < first_ || sector >= first_ + held_) {
      first_ = sector;
      held_ = static_cast<std::size_t>(std::min<std::uint64_t>(Run, sectors_ - sector));
      bool whole = false;
      if (const FileError error = ReadExactly(file_, sector * CdSectorSize,
                                              std::span(run_).first(held_ * CdSectorSize), whole)) {
        held_ = 0;
        return error;
      }
      if (!whole) {
        held_ = 0;
        return {};
      }
    }
    const auto at = static_cast<std::size_t>(sector - first_) * CdSectorSize;
    kind = SectorKind(ConstCdSector(run_.data() + at, CdSectorSize));
    return {};
  }

 private:
  static constexpr std::size_t Run = 32;

  ScanFile& file_;
  std::uint64_t sectors_;
  std::uint64_t first_ = 0;
  std::size_t held_ = 0;
  std::vector<std::uint8_t> run_ = std::vector<std::uint8_t>(Run * CdSectorSize);
};

static_assert(IsoMaxEntries <= MostImageFiles);

// Where the `size` bytes of a file from block `block` lie in a CD image of
// `size` bytes: in a plain ISO as they stand, in a raw one each block's in
// the data bytes of its sector. False where a byte lies in no sector of a
// data kind (a MODE2 form 2 one, as video is stored) or past the image's
// end: such a file is none of the data that slowtick reads, and its bytes
// go to the plain pass, which writes only into data sectors.
FileError MapCdExtent(SectorKinds* kinds, std::uint64_t image_size, const IsoExtent& extent,
                      std::vector<ImageExtent>& out, bool& stored) {
  stored = false;
  const std::uint64_t begin = std::uint64_t{extent.block} * IsoBlockSize;
  if (kinds == nullptr) {
    if (begin > image_size || extent.size > image_size - begin) return {};
    Disk::Append(out, {begin, extent.size});
    stored = true;
    return {};
  }
  for (std::uint64_t done = 0; done < extent.size; done += CdDataSize) {
    CdSectorKind kind = CdSectorKind::Other;
    if (const FileError error = kinds->Kind(extent.block + done / CdDataSize, kind)) return error;
    if (kind == CdSectorKind::Other) return {};
    Disk::Append(out, {CdImageOffset(begin + done, kind),
                       std::min<std::uint64_t>(CdDataSize, extent.size - done)});
  }
  stored = true;
  return {};
}

// The files of the ISO 9660 volume of a CD image: a plain ISO's, or where
// `raw` one of 2,352-byte sectors. A volume that cannot be read, or whose
// files share bytes, leaves the image to the plain pass.
FileError ReadCd(ScanFile& file, std::uint64_t size, bool raw, ImageContents& contents) {
  contents.raw_cd = raw;
  contents.found = ImageFound::AsBytes;
  contents.why = ImageUnread::IsoUnread;
  IsoFileBlocks blocks(file, raw);
  IsoVolume volume;
  IsoFound found = IsoFound::NotIso;
  if (const FileError error = ReadIsoVolume(blocks, volume, found)) return error;
  if (found != IsoFound::Iso) return {};
  std::optional<SectorKinds> kinds;
  if (raw) kinds.emplace(file, size);
  std::vector<ImageFileEntry> files;
  std::vector<ImageExtent> placed;
  for (IsoFile& iso : volume.files) {
    ImageFileEntry entry;
    entry.path = std::move(iso.path);
    bool stored = true;
    for (std::size_t k = 0; k < iso.extents.size() && stored; ++k) {
      if (const FileError error =
              MapCdExtent(kinds ? &*kinds : nullptr, size, iso.extents[k], entry.extents, stored)) {
        return error;
      }
    }
    if (!stored) continue;
    placed.insert(placed.end(), entry.extents.begin(), entry.extents.end());
    files.push_back(std::move(entry));
  }
  // Two records of one extent, as a hard link makes them, would have each
  // copy told and written twice.
  std::sort(placed.begin(), placed.end(),
            [](const ImageExtent& a, const ImageExtent& b) { return a.offset < b.offset; });
  for (std::size_t k = 1; k < placed.size(); ++k) {
    if (placed[k].offset < placed[k - 1].offset + placed[k - 1].length) return {};
  }
  contents.found = ImageFound::Files;
  contents.files = std::move(files);
  return {};
}

}  // namespace

FileError ReadImage(ScanFile& file, std::uint64_t size, ImageContents& contents) {
  contents = {};
  std::array<std::uint8_t, ImageMarkSize> head{};
  std::size_t count = 0;
  if (const FileError error = file.ReadAt(0, head, count)) return error;
  const std::span<const std::uint8_t> first(head.data(), count);
  contents.format = ForeignImageFormat(first);
  if (!contents.format.empty()) {
    contents.found = ImageFound::AsBytes;
    contents.why = ImageUnread::Foreign;
    return {};
  }
  // A CD image: a raw one by the sync that begins its first sector, a plain
  // one by its first volume descriptor.
  if (size >= CdSectorSize && StartsWith(first, CdSync)) return ReadCd(file, size, true, contents);
  std::array<std::uint8_t, IsoMark.size()> mark{};
  bool marked = false;
  if (const FileError error = ReadExactly(file, IsoMarkAt, mark, marked)) return error;
  if (marked && StartsWith(mark, IsoMark)) return ReadCd(file, size, false, contents);
  Disk disk(file, size);
  // A VHD ends with its footer; a dynamic one keeps a copy at its start.
  std::array<std::uint8_t, VhdFooterSize> footer{};
  bool whole = false;
  if (size >= VhdFooterSize) {
    if (const FileError error = ReadExactly(file, size - VhdFooterSize, footer, whole)) {
      return error;
    }
  }
  if (whole && StartsWith(footer, VhdCookie)) {
    const std::uint32_t type = Be32(footer.data() + 60);
    if (type == VhdFixed) {
      disk.UseSize(size - VhdFooterSize);
    } else if (type == VhdDynamic && StartsWith(first, VhdCookie)) {
      bool read = false;
      if (const FileError error = UseDynamicVhd(file, size, footer.data(), disk, read)) {
        return error;
      }
      if (!read) return {};
    } else {
      // A differencing disk's data is partly its parent's.
      contents.found = ImageFound::AsBytes;
      contents.why = ImageUnread::Foreign;
      contents.format = "VHD (differencing)";
      return {};
    }
  } else if (StartsWith(first, VhdCookie)) {
    return {};
  }
  std::vector<Volume> volumes;
  if (const FileError error = FindVolumes(disk, volumes)) return error;
  if (volumes.empty()) return {};
  // Partitions that overlap give one cluster to the files of both, and a
  // repair through one would change the other's file too.
  std::vector<Volume> by_start = volumes;
  std::sort(by_start.begin(), by_start.end(),
            [](const Volume& a, const Volume& b) { return a.start < b.start; });
  for (std::size_t k = 1; k < by_start.size(); ++k) {
    const Volume& before = by_start[k - 1];
    if (by_start[k].start - before.start < before.bpb.sectors * before.bpb.sector) {
      contents.found = ImageFound::AsBytes;
      contents.why = ImageUnread::CrossLinked;
      return {};
    }
  }
  contents.found = ImageFound::Files;
  bool any = false;
  for (std::size_t k = 0; k < volumes.size(); ++k) {
    // The partitions' files apart, where there are several.
    std::string prefix;
    if (volumes.size() > 1) prefix = "partition " + std::to_string(k + 1) + "/";
    FatVolume volume(disk, volumes[k].start, volumes[k].bpb, contents, prefix);
    bool listed = false;
    if (const FileError error = volume.List(listed)) return error;
    if (contents.found == ImageFound::AsBytes) {
      contents.files.clear();
      return {};
    }
    any = any || listed;
  }
  // Boot sectors that turn out to be none: the bytes are no image's.
  if (!any) contents.found = ImageFound::NotImage;
  return {};
}

}  // namespace slowtick
