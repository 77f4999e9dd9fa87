// Written from ECMA-119 and the Joliet extension to it: the libraries that
// read ISO 9660 (libcdio's libiso9660, libisofs) are GPL.
#include "image/iso9660.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>

#include "engine/little_endian.h"

namespace slowtick {
namespace {

constexpr std::uint32_t FirstDescriptor = 16;
// A volume descriptor set is a boot record, the primary descriptor, a few
// supplementary ones and the terminator; a set that runs longer is read no
// further.
constexpr std::uint32_t MaxDescriptors = 32;
constexpr std::uint8_t PrimaryType = 1;
constexpr std::uint8_t SupplementaryType = 2;
constexpr std::uint8_t TerminatorType = 255;
constexpr std::string_view StandardId = "CD001";

// The fields of a volume descriptor.
constexpr std::size_t SpaceSizeAt = 80;
constexpr std::size_t EscapesAt = 88;
constexpr std::size_t BlockSizeAt = 128;
constexpr std::size_t RootRecordAt = 156;

// The fields of a directory record.
constexpr std::size_t RecordFixed = 33;
constexpr std::size_t AttributesAt = 1;
constexpr std::size_t LocationAt = 2;
constexpr std::size_t LengthAt = 10;
constexpr std::size_t FlagsAt = 25;
constexpr std::size_t UnitAt = 26;
constexpr std::size_t GapAt = 27;
constexpr std::size_t IdLengthAt = 32;
constexpr std::uint8_t FlagDirectory = 0x02;
constexpr std::uint8_t FlagAssociated = 0x04;
constexpr std::uint8_t FlagMultiExtent = 0x80;

using Block = std::array<std::uint8_t, IsoBlockSize>;

std::uint32_t BlocksOf(std::uint32_t size) {
  return static_cast<std::uint32_t>((std::uint64_t{size} + IsoBlockSize - 1) / IsoBlockSize);
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

constexpr char32_t Replacement = 0xFFFD;

// A name as the walk shows it: in UTF-8, from the primary descriptor's
// bytes or Joliet's UCS-2 (in which a pair of surrogates is taken as
// UTF-16 is); a '/' or a NUL in it would make another path.
std::string Name(std::span<const std::uint8_t> id, bool joliet) {
  std::string name;
  if (!joliet) {
    for (const std::uint8_t byte : id) {
      AppendUtf8(name, byte < 0x80 && byte != '/' && byte != 0 ? char32_t{byte} : Replacement);
    }
    return name;
  }
  const auto unit = [id](std::size_t i) -> char32_t {
    return static_cast<char32_t>(id[2 * i] << 8 | id[2 * i + 1]);
  };
  const std::size_t units = id.size() / 2;
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t c = unit(i);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && unit(i + 1) >= 0xDC00 &&
        unit(i + 1) < 0xE000) {
      AppendUtf8(name, 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else if ((c >= 0xD800 && c < 0xE000) || c == '/' || c == 0) {
      AppendUtf8(name, Replacement);
    } else {
      AppendUtf8(name, c);
    }
  }
  return name;
}

// A file's name without its version suffix, and without the dot that ends
// a name with no extension.
void DropVersion(std::string& name) {
  const std::size_t semicolon = name.rfind(';');
  if (semicolon != std::string::npos && semicolon > 0 && semicolon + 1 < name.size() &&
      std::all_of(name.begin() + static_cast<std::ptrdiff_t>(semicolon) + 1, name.end(),
                  [](char c) { return c >= '0' && c <= '9'; })) {
    name.resize(semicolon);
  }
  if (name.size() > 1 && name.back() == '.') name.pop_back();
}

struct Folder {
  std::uint32_t block = 0;
  std::uint32_t size = 0;
  std::string path;  // with a '/' at its end, but for the root's
  std::size_t depth = 0;
};

// The walk over one descriptor's tree, which stops at the first record
// that it cannot take as it is.
class Walk {
 public:
  Walk(IsoBlocks& blocks, bool joliet, std::uint32_t volume_blocks, IsoVolume& volume)
      : blocks_(blocks), joliet_(joliet), volume_blocks_(volume_blocks), volume_(volume) {}

  [[nodiscard]] FileError Run(std::uint32_t root_block, std::uint32_t root_size, bool& damaged) {
    damaged = true;
    std::vector<Folder> stack;
    stack.push_back({root_block, root_size, {}, 0});
    seen_.insert(root_block);
    while (!stack.empty()) {
      const Folder folder = std::move(stack.back());
      stack.pop_back();
      std::vector<Folder> inside;
      bool whole = false;
      if (const FileError error = ReadFolder(folder, inside, whole)) return error;
      if (!whole) return {};
      for (auto it = inside.rbegin(); it != inside.rend(); ++it) stack.push_back(std::move(*it));
    }
    damaged = false;
    return {};
  }

 private:
  [[nodiscard]] bool Within(std::uint64_t block, std::uint32_t size) const {
    return block + BlocksOf(size) <= volume_blocks_;
  }

  // Counts an entry of `path_size` bytes of path against the limits.
  [[nodiscard]] bool TakeEntry(std::size_t path_size) {
    if (entries_ == IsoMaxEntries || path_size > IsoMaxPathBytes - path_bytes_) return false;
    ++entries_;
    path_bytes_ += path_size;
    return true;
  }

  // Adds the run of `size` bytes at `block` to `file`, in the units and
  // gaps of an interleaved file where `unit` is not 0.
  [[nodiscard]] bool AddExtents(IsoFile& file, std::uint64_t block, std::uint32_t size,
                                std::uint8_t unit, std::uint8_t gap) {
    if (unit == 0 && gap != 0) return false;
    const std::uint32_t step = unit == 0 ? size : static_cast<std::uint32_t>(unit * IsoBlockSize);
    for (std::uint32_t left = size; left > 0;) {
      if (extents_ == IsoMaxExtents) return false;
      ++extents_;
      const std::uint32_t part = std::min(left, step);
      if (!Within(block, part)) return false;
      file.extents.push_back({static_cast<std::uint32_t>(block), part});
      left -= part;
      block += std::uint64_t{unit} + gap;
    }
    return true;
  }

  // Reads the records of `folder`, its files into the volume and its
  // folders into `inside`; `whole` false where one cannot be taken.
  [[nodiscard]] FileError ReadFolder(const Folder& folder, std::vector<Folder>& inside,
                                     bool& whole) {
    whole = false;
    if (!Within(folder.block, folder.size)) return {};
    bool open = false;  // the last file waits for its next extent
    const std::uint32_t count = BlocksOf(folder.size);
    for (std::uint32_t b = 0; b < count; ++b) {
      if (directory_blocks_ == IsoMaxDirectoryBlocks) return {};
      ++directory_blocks_;
      bool there = false;
      if (const FileError error = blocks_.ReadBlock(folder.block + b, block_, there)) return error;
      if (!there) return {};
      const auto limit = static_cast<std::size_t>(
          std::min<std::uint64_t>(IsoBlockSize, folder.size - std::uint64_t{b} * IsoBlockSize));
      // A record never crosses a block; a length of 0 pads to the next.
      for (std::size_t pos = 0; pos < limit && block_[pos] != 0;) {
        const std::size_t length = block_[pos];
        if (length <= RecordFixed || length > limit - pos) return {};
        const std::uint8_t* const record = block_.data() + pos;
        const std::size_t id_length = record[IdLengthAt];
        if (id_length == 0 || RecordFixed + id_length > length) return {};
        pos += length;
        const std::span<const std::uint8_t> id(record + RecordFixed, id_length);
        const std::uint8_t flags = record[FlagsAt];
        if (id_length == 1 && id[0] <= 1) {  // the folder itself, its parent
          if (open) return {};
          continue;
        }
        if ((flags & FlagAssociated) != 0) continue;
        const std::uint64_t location =
            std::uint64_t{Get32(record + LocationAt)} + record[AttributesAt];
        const std::uint32_t size = Get32(record + LengthAt);
        std::string name = Name(id, joliet_);
        if (name.empty()) return {};  // a Joliet name of one byte
        if ((flags & FlagDirectory) != 0) {
          if (open || folder.depth + 1 >= IsoMaxDepth || !Within(location, size) ||
              !seen_.insert(static_cast<std::uint32_t>(location)).second ||
              !TakeEntry(folder.path.size() + name.size() + 1)) {
            return {};
          }
          inside.push_back({static_cast<std::uint32_t>(location), size, folder.path + name + '/',
                            folder.depth + 1});
          continue;
        }
        DropVersion(name);
        // The extents of a multi-extent file go to the file that its first
        // record began.
        if (!open) {
          if (!TakeEntry(folder.path.size() + name.size())) return {};
          volume_.files.push_back({folder.path + name, {}});
        } else if (volume_.files.back().path.compare(folder.path.size(), std::string::npos, name) !=
                   0) {
          return {};
        }
        if (!AddExtents(volume_.files.back(), location, size, record[UnitAt], record[GapAt])) {
          return {};
        }
        open = (flags & FlagMultiExtent) != 0;
      }
    }
    whole = !open;
    return {};
  }

  IsoBlocks& blocks_;
  const bool joliet_;
  const std::uint32_t volume_blocks_;
  IsoVolume& volume_;
  Block block_{};
  std::unordered_set<std::uint32_t> seen_;
  std::uint32_t directory_blocks_ = 0;
  std::size_t entries_ = 0;
  std::size_t extents_ = 0;
  std::size_t path_bytes_ = 0;
};

bool IsJoliet(const Block& descriptor) {
  return descriptor[EscapesAt] == '%' && descriptor[EscapesAt + 1] == '/' &&
         (descriptor[EscapesAt + 2] == '@' || descriptor[EscapesAt + 2] == 'C' ||
          descriptor[EscapesAt + 2] == 'E');
}

}  // namespace

FileError IsoFileBlocks::ReadBlock(std::uint32_t number,
                                   std::span<std::uint8_t, IsoBlockSize> block, bool& there) {
  there = false;
  const std::span<std::uint8_t> into = raw_ ? std::span<std::uint8_t>(sector_) : block;
  std::size_t count = 0;
  if (const FileError error = file_.ReadAt(std::uint64_t{number} * into.size(), into, count)) {
    return error;
  }
  if (count < into.size()) return {};
  if (raw_) {
    const CdSectorKind kind = SectorKind(sector_);
    if (kind == CdSectorKind::Other) return {};
    std::copy_n(sector_.begin() + static_cast<std::ptrdiff_t>(CdDataStart(kind)), IsoBlockSize,
                block.begin());
  }
  there = true;
  return {};
}

FileError ReadIsoVolume(IsoBlocks& blocks, IsoVolume& volume, IsoFound& found) {
  volume = {};
  found = IsoFound::NotIso;
  Block block{};
  Block primary{};
  Block joliet{};
  bool has_primary = false;
  for (std::uint32_t n = 0; n < MaxDescriptors; ++n) {
    bool there = false;
    if (const FileError error = blocks.ReadBlock(FirstDescriptor + n, block, there)) return error;
    if (!there || !std::equal(StandardId.begin(), StandardId.end(), block.begin() + 1)) break;
    found = IsoFound::Damaged;
    if (block[0] == TerminatorType) break;
    if (block[0] == PrimaryType && !has_primary) {
      primary = block;
      has_primary = true;
    } else if (block[0] == SupplementaryType && !volume.joliet && IsJoliet(block)) {
      joliet = block;
      volume.joliet = true;
    }
  }
  if (!has_primary) return {};
  const Block& tree = volume.joliet ? joliet : primary;
  const auto block_size =
      static_cast<std::size_t>(primary[BlockSizeAt] | primary[BlockSizeAt + 1] << 8);
  const auto tree_block_size =
      static_cast<std::size_t>(tree[BlockSizeAt] | tree[BlockSizeAt + 1] << 8);
  if (block_size != IsoBlockSize || tree_block_size != IsoBlockSize) return {};
  volume.blocks = Get32(primary.data() + SpaceSizeAt);
  const std::uint8_t* const root = tree.data() + RootRecordAt;
  const std::uint64_t root_block = std::uint64_t{Get32(root + LocationAt)} + root[AttributesAt];
  if (root_block > volume.blocks) return {};
  Walk walk(blocks, volume.joliet, volume.blocks, volume);
  bool damaged = true;
  if (const FileError error =
          walk.Run(static_cast<std::uint32_t>(root_block), Get32(root + LengthAt), damaged)) {
    volume = {};
    return error;
  }
  if (damaged) {
    volume = {};
    return {};
  }
  found = IsoFound::Iso;
  return {};
}

}  // namespace slowtick
