// Differential fuzzing of the sweep: a tree built from the input in a fresh
// temporary folder, swept as -r does, against a plain model of its report
// that sorts each folder's names itself. Every line, the exit code and,
// after a repair or an undo, every file's bytes. Any difference aborts.
//
// The input is a recipe: one byte chooses the modes, -v and one thread or
// four (whose report must be the one thread's), then each entry
// takes a few bytes: the folder it goes into (one made before), its name
// from a small alphabet with bytes above 127 and mixed case, and its kind:
// a file with nothing, with a find or with a repaired copy (at an offset
// from the input), a folder, a link to a file made before or a link to a
// folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "engine/dialogue.h"
#include "engine/text_report.h"
#include "sweep/sweep.h"
#include "testing/record_lines.h"
#include "testing/test_banner.h"
#include "testing/test_files.h"

namespace {

namespace fs = std::filesystem;
using slowtick::testing::Bytes;

enum class Kind { Nothing, Find, Repaired, Folder, LinkToFile, LinkToFolder };

struct Entry {
  std::string path;  // relative to the root, with '/'
  Kind kind;
  std::size_t offset = 0;
  Bytes bytes{};
  std::string target{};  // of a link: the path it leads to
};

class Recipe {
 public:
  explicit Recipe(std::span<const std::uint8_t> data) : data_(data) {}
  bool empty() const { return pos_ >= data_.size(); }
  std::uint8_t Byte() { return pos_ < data_.size() ? data_[pos_++] : 0; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

// Names that sort differently by bytes than by letters or by code points
// in other forms: upper before lower, and UTF-8 after every ASCII byte.
const char* const Pieces[] = {"a", "B", "b", "_", "\xc3\x9c", "z", "0", ".exe"};

// The block and the counts of one file searched.
void Expect(const std::string& path, const Entry& entry, slowtick::SweepModes modes, bool verbose,
            slowtick::SweepCounts& counts, std::vector<std::string>& lines) {
  ++counts.files;
  const std::string offset = std::to_string(entry.offset);
  std::vector<std::string> block;
  if (entry.kind == Kind::Find) {
    if (modes.undo) {
      block.push_back("Code fragment found at offset " + offset + ", left as it is");
    } else {
      block.push_back("Code fragment found at offset " + offset +
                      (modes.dry_run ? ", would be repaired" : ""));
      ++counts.changed;
      ++counts.changes;
    }
  } else if (entry.kind == Kind::Repaired) {
    if (modes.undo) {
      block.push_back(
          (modes.dry_run ? "Repair would be undone at offset " : "Repair undone at offset ") +
          offset);
      ++counts.changed;
      ++counts.changes;
    } else {
      block.push_back("Already repaired at offset " + offset);
      ++counts.already_repaired;
    }
  }
  if (!block.empty() || verbose) {
    lines.push_back("Searching " + path);
    lines.insert(lines.end(), block.begin(), block.end());
    lines.push_back("");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Recipe recipe(std::span(data, size));
  const std::uint8_t flags = recipe.Byte();
  const slowtick::SweepModes modes{(flags & 1) != 0, (flags & 2) != 0};
  const bool verbose = (flags & 4) != 0;
  const unsigned threads = (flags & 8) != 0 ? 4 : 1;

  std::vector<Entry> entries;
  std::vector<std::string> folders = {""};
  std::set<std::string> taken;
  while (!recipe.empty() && entries.size() < 40) {
    const std::string& parent = folders[recipe.Byte() % folders.size()];
    std::string name = Pieces[recipe.Byte() % std::size(Pieces)];
    const std::uint8_t second = recipe.Byte();
    if (second < 128) name += Pieces[second % std::size(Pieces)];
    std::string path = parent;
    if (!path.empty()) path += '/';
    path += name;
    const std::uint8_t kind_byte = recipe.Byte();
    if (!taken.insert(path).second) continue;
    Entry entry{path, static_cast<Kind>(kind_byte % 6)};
    entry.offset = recipe.Byte() % 64;
    if (entry.kind == Kind::LinkToFile || entry.kind == Kind::LinkToFolder) {
      std::vector<const Entry*> targets;
      for (const Entry& e : entries) {
        const bool folder = e.kind == Kind::Folder;
        if (folder == (entry.kind == Kind::LinkToFolder) && e.kind != Kind::LinkToFile &&
            e.kind != Kind::LinkToFolder) {
          targets.push_back(&e);
        }
      }
      if (targets.empty())
        entry.kind = Kind::Nothing;
      else
        entry.target = targets[entry.offset % targets.size()]->path;
    }
    if (entry.kind == Kind::Folder) folders.push_back(path);
    Bytes bytes =
        slowtick::testing::Filler(100 + entry.offset, static_cast<std::uint32_t>(entry.offset) + 1);
    if (entry.kind == Kind::Find)
      slowtick::testing::Put(bytes, entry.offset, slowtick::testing::Fragment());
    if (entry.kind == Kind::Repaired) {
      slowtick::testing::Put(bytes, entry.offset, slowtick::testing::RepairedFragment());
    }
    entry.bytes = bytes;
    entries.push_back(entry);
  }

  const slowtick::testing::TempDir dir;
  const fs::path root = dir / "tree";
  fs::create_directory(root);
  std::map<std::string, const Entry*> by_path;
  for (const Entry& entry : entries) {
    by_path[entry.path] = &entry;
    const fs::path at = root / fs::path(entry.path);
    switch (entry.kind) {
      case Kind::Folder:
        fs::create_directory(at);
        break;
      case Kind::LinkToFile:
      case Kind::LinkToFolder:
        fs::create_symlink(root / fs::path(entry.target), at);
        break;
      default:
        slowtick::testing::WriteFile(at, entry.bytes);
    }
  }

  // The model: each folder's names sorted by their bytes, a folder's
  // entries where its name sorts, each file once under its first name.
  std::vector<std::string> lines = slowtick::testing::BannerLines;
  slowtick::SweepCounts counts;
  std::set<std::string> searched;  // the files searched, by the path of the file itself
  const std::string top = root.string();
  const auto walk = [&](const auto& self, const std::string& folder) -> void {
    std::set<std::string> names;  // std::string compares bytes as unsigned char
    for (const Entry& entry : entries) {
      const auto slash = entry.path.rfind('/');
      const std::string parent = slash == std::string::npos ? "" : entry.path.substr(0, slash);
      if (parent == folder) names.insert(entry.path);
    }
    for (const std::string& path : names) {
      const Entry& entry = *by_path[path];
      std::string shown = top;
      shown += '/';
      shown += path;
      if (entry.kind == Kind::Folder) {
        self(self, path);
      } else if (entry.kind == Kind::LinkToFolder) {
        if (verbose) {
          lines.push_back("Link to a folder, not followed: " + shown);
          lines.push_back("");
        }
      } else {
        const Entry& file = entry.kind == Kind::LinkToFile ? *by_path[entry.target] : entry;
        if (searched.insert(file.path).second) Expect(shown, file, modes, verbose, counts, lines);
      }
    }
  };
  walk(walk, "");
  lines.push_back(
      std::to_string(counts.files) + (counts.files == 1 ? " file" : " files") +
      " searched: " + std::to_string(counts.changed) +
      (modes.undo ? (modes.dry_run ? " would be undone (" : " undone (")
                  : (modes.dry_run ? " would be repaired (" : " repaired (")) +
      std::to_string(counts.changes) + (counts.changes == 1 ? " fragment)" : " fragments)"));
  lines.push_back(std::to_string(counts.already_repaired) + " already repaired, 0 packed, 0 failed");
  lines.push_back("Done.");
  lines.push_back("");

  slowtick::testing::RecordLines out;
  slowtick::TextReport report(
      out, verbose ? slowtick::TextLayout::SweepAll : slowtick::TextLayout::Sweep);
  const std::string_view paths[] = {top};
  const int code = slowtick::RunSweep(paths, modes, threads, report, nullptr);
  if (out.lines != lines || code != 0) {
    (void)std::fprintf(stderr, "exit code %d\n--- got\n", code);
    for (const std::string& line : out.lines) (void)std::fprintf(stderr, "%s\n", line.c_str());
    (void)std::fprintf(stderr, "--- expected\n");
    for (const std::string& line : lines) (void)std::fprintf(stderr, "%s\n", line.c_str());
    std::abort();
  }
  // Every file as the run should leave it, byte for byte.
  for (const Entry& entry : entries) {
    if (entry.kind != Kind::Nothing && entry.kind != Kind::Find && entry.kind != Kind::Repaired) {
      continue;
    }
    Bytes want = entry.bytes;
    if (!modes.dry_run && entry.kind == Kind::Find && !modes.undo) {
      want = slowtick::testing::Repaired(want, {entry.offset});
    }
    if (!modes.dry_run && entry.kind == Kind::Repaired && modes.undo) {
      slowtick::testing::Put(want, entry.offset, slowtick::testing::Fragment());
    }
    if (slowtick::testing::ReadFile(root / fs::path(entry.path)) != want) {
      (void)std::fprintf(stderr, "%s: bytes differ\n", entry.path.c_str());
      std::abort();
    }
  }
  return 0;
}
