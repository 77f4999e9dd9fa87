#include "sweep/sweep.h"

#include <string>
#include <vector>

#include "platform/target_file.h"
#include "sweep/tree_walk.h"

namespace slowtick {
namespace {

// A file's block, held until it is known whether the file has something to
// say.
class HeldLines final : public LineSink {
 public:
  void Line(std::span<const std::string_view> pieces) override {
    std::string line;
    for (const std::string_view piece : pieces) line += piece;
    lines_.push_back(std::move(line));
  }
  bool Failed() override { return false; }

  void PassOn(LineSink& out) const {
    for (const std::string& line : lines_) {
      const std::string_view piece = line;
      out.Line(std::span(&piece, 1));
    }
  }

 private:
  std::vector<std::string> lines_;
};

class Sweep final : public WalkListener {
 public:
  Sweep(SweepModes modes, bool verbose, LineSink& out, Unpacking* unpacking)
      : modes_(modes), verbose_(verbose), out_(out), unpacking_(unpacking) {}

  void File(const std::string& name) override {
    TargetFile file;
    HeldLines block;
    const SweepFileResult result = SweepFile(name, file, block, modes_, unpacking_);
    ++counts.files;
    counts.changes += result.changes;
    switch (result.outcome) {
      case SweepOutcome::Failed:
        ++counts.failed;
        break;
      case SweepOutcome::Changed:
        ++counts.changed;
        break;
      case SweepOutcome::AlreadyRepaired:
        ++counts.already_repaired;
        break;
      case SweepOutcome::Packed:
        ++counts.packed;
        break;
      case SweepOutcome::NothingFound:
        if (!verbose_) return;
        break;
    }
    block.PassOn(out_);
  }
  void FolderError(const std::string& name, const std::string& reason) override {
    ++counts.failed;
    SweepFolderError(out_, name, reason);
  }
  void LinkNotFollowed(const std::string& name) override {
    if (verbose_) SweepLinkNotFollowed(out_, name);
  }

  SweepCounts counts;

 private:
  SweepModes modes_;
  bool verbose_;
  LineSink& out_;
  Unpacking* unpacking_;
};

}  // namespace

int RunSweep(std::span<const std::string_view> paths, SweepModes modes, bool verbose, LineSink& out,
             Unpacking* unpacking) {
  PrintBanner(out);
  Sweep sweep(modes, verbose, out, unpacking);
  TreeWalk walk;
  for (const std::string_view path : paths) walk.Walk(std::string(path), sweep);
  SweepSummary(out, sweep.counts, modes);
  return SweepExitCode(sweep.counts, out);
}

}  // namespace slowtick
