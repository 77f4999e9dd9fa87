#include "platform/folder_list_dos.h"

#include "engine/dialogue.h"
#include "platform/dos_system.h"
#include "platform/target_file.h"

namespace slowtick {
namespace {

constexpr std::uint16_t Hidden = 0x02;
constexpr std::uint16_t System = 0x04;
constexpr std::uint16_t Folder = 0x10;
// Where the transfer area holds the entry's attributes and its name.
constexpr std::size_t AttributeAt = 0x15;
constexpr std::size_t NameAt = 0x1E;

// Each file the walk meets, searched and counted as the hosted sweep does.
class Sweep final : public FolderVisitor {
 public:
  Sweep(SweepModes modes, Report& out) : modes_(modes), out_(out) {}

  bool File(std::string_view path) override {
    TargetFile file;
    Count(counts, SweepFile(path, file, out_, modes_, nullptr));
    // Ctrl-C during the file stopped it at its next read; the walk stops
    // here, between two files.
    counts.stopped = DosBreakPressed != 0;
    return !counts.stopped;
  }

  void FolderError(std::string_view path, int error) override {
    ++counts.failed;
    TargetFile file;
    SweepFolderError(out_, path, file.Reason({error}));
  }

  SweepCounts counts;

 private:
  SweepModes modes_;
  Report& out_;
};

}  // namespace

int RunDosSweep(std::span<const std::string_view> paths, SweepModes modes, FolderWalk& walk,
                Report& out) {
  DosFolderLister lister;
  Sweep sweep(modes, out);
  for (const std::string_view path : paths) {
    if (!walk.Walk(path, lister, sweep)) break;
  }
  SweepSummary(out, sweep.counts, modes);
  return SweepExitCode(sweep.counts, out);
}

int DosFolderLister::First(const char* pattern, FolderEntry& entry, bool& end) {
  // The file layer's calls leave the transfer area alone, but the default
  // one is the command tail's place.
  dos::Registers r;
  r.ax = 0x1A00;
  r.dx = dos::Offset(transfer_area_.data());
  (void)dos::Call(r);
  r = {};
  r.ax = 0x4E00;
  r.cx = Hidden | System | Folder;
  r.dx = dos::Offset(pattern);
  const int error = dos::Call(r);
  // An empty root has no "." to find.
  return Take(error == dos::FileNotFound ? dos::NoMoreFiles : error, entry, end);
}

int DosFolderLister::Next(FolderEntry& entry, bool& end) {
  dos::Registers r;
  r.ax = 0x4F00;
  return Take(dos::Call(r), entry, end);
}

int DosFolderLister::Take(int error, FolderEntry& entry, bool& end) {
  end = error == dos::NoMoreFiles;
  if (error != 0) return end ? 0 : error;
  const char* const name = reinterpret_cast<const char*>(transfer_area_.data() + NameAt);
  std::size_t size = 0;
  while (size < 13 && name[size] != '\0') ++size;
  entry = {{name, size}, (transfer_area_[AttributeAt] & Folder) != 0};
  return 0;
}

}  // namespace slowtick
