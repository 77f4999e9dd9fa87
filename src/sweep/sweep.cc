#include "sweep/sweep.h"

#include <string>

#include "archive/zip_archives.h"
#include "platform/archive_replacer.h"
#include "platform/target_file.h"
#include "sweep/tree_walk.h"

namespace slowtick {
namespace {

class Sweep final : public WalkListener {
 public:
  Sweep(SweepModes modes, Report& out, Unpacking* unpacking, SweepProgress* progress)
      : modes_(modes), out_(out), unpacking_(unpacking), progress_(progress) {}

  void File(const std::string& name) override {
    if (progress_ != nullptr) progress_->Searching(counts.files, bytes_, name);
    TargetFile file;
    HeldArchiveReplacer replacer(file);
    ZipArchives archives(replacer);
    const SweepFileResult result = SweepFile(name, file, out_, modes_, unpacking_, archives);
    Count(counts, result);
    bytes_ += result.bytes;
  }
  void FolderError(const std::string& name, const std::string& reason) override {
    ++counts.failed;
    SweepFolderError(out_, name, reason);
  }
  void LinkNotFollowed(const std::string& name) override { SweepLinkNotFollowed(out_, name); }

  SweepCounts counts;

 private:
  SweepModes modes_;
  Report& out_;
  Unpacking* unpacking_;
  SweepProgress* progress_;
  std::uint64_t bytes_ = 0;
};

}  // namespace

int RunSweep(std::span<const std::string_view> paths, SweepModes modes, Report& out,
             Unpacking* unpacking, SweepProgress* progress) {
  PrintBanner(out);
  Sweep sweep(modes, out, unpacking, progress);
  TreeWalk walk;
  for (const std::string_view path : paths) walk.Walk(std::string(path), sweep);
  if (progress != nullptr) progress->Finished();
  SweepSummary(out, sweep.counts, modes);
  return SweepExitCode(sweep.counts, out);
}

}  // namespace slowtick
