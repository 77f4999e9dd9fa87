#include "cli/progress_line.h"

#include <string>

#include "engine/shown_name.h"

namespace slowtick {
namespace {

// A terminal is at least this wide; a longer name is cut at its start,
// where the folders are, so that the file's own name shows.
constexpr std::size_t Width = 79;

std::string Amount(std::uint64_t bytes) {
  constexpr std::uint64_t MiB = 1024 * 1024;
  return bytes >= 10 * MiB ? std::to_string(bytes / MiB) + " MiB"
                           : std::to_string(bytes / 1024) + " KiB";
}

// `name` as the report shows it.
std::string Shown(std::string_view name) {
  std::string shown;
  ShowName(name, BuildNames, [&shown](std::string_view piece) { shown += piece; });
  return shown;
}

}  // namespace

ProgressLine::ProgressLine(std::FILE* terminal, Clock::time_point (*now)())
    : terminal_(terminal), now_(now), start_(now()), shown_(start_) {}

void ProgressLine::Searching(std::uint64_t files, std::uint64_t bytes, std::string_view name) {
  const Clock::time_point now = now_();
  if (now - start_ < std::chrono::seconds(1) || now - shown_ < std::chrono::milliseconds(100)) {
    return;
  }
  shown_ = now;
  std::string line =
      std::to_string(files) + (files == 1 ? " file, " : " files, ") + Amount(bytes) + " searched: ";
  std::string shown_name = Shown(name);
  if (line.size() + shown_name.size() > Width) {
    const std::size_t room = Width > line.size() + 3 ? Width - line.size() - 3 : 0;
    line += "...";
    // The longest end that fits, cut before a character, where the end is
    // shown as it is in the whole name.
    for (std::size_t cut = name.size() - std::min(room, name.size());; ++cut) {
      if (cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) continue;
      shown_name = Shown(name.substr(cut));
      if (shown_name.size() <= room) break;
    }
  }
  line += shown_name;
  // Blanks over what is left of a longer line before.
  const std::size_t shown = line.size();
  if (shown < width_) line.append(width_ - shown, ' ');
  width_ = shown;
  (void)std::fputc('\r', terminal_);
  (void)std::fputs(line.c_str(), terminal_);
  (void)std::fflush(terminal_);
}

void ProgressLine::Finished() {
  if (width_ == 0) return;
  (void)std::fputc('\r', terminal_);
  (void)std::fputs(std::string(width_, ' ').c_str(), terminal_);
  (void)std::fputc('\r', terminal_);
  (void)std::fflush(terminal_);
  width_ = 0;
}

}  // namespace slowtick
