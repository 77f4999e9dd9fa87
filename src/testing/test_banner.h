// The banner that every run of this build prints first, the help and the
// open-error lines, as the tests expect them: as lines recorded from the dialogue, and
// as the program's output.
#pragma once

#include <string>
#include <vector>

#include "engine/switch_table.h"

namespace slowtick::testing {

/// The banner's three lines, without their ends.
inline const std::vector<std::string> BannerLines = {
    "Fixup program for the \"Runtime Error 200 On Fast CPU Bug\"",
    "slowtick " SLOWTICK_VERSION ", free software under the MIT License",
    "",
};

/// The banner as the program writes it, CR LF line ends included.
inline const std::string Banner = BannerLines[0] + "\r\n" + BannerLines[1] + "\r\n\r\n";

/// `lines` after the banner's lines.
inline std::vector<std::string> WithBanner(std::vector<std::string> lines) {
  lines.insert(lines.begin(), BannerLines.begin(), BannerLines.end());
  return lines;
}

/// The seed's usage lines, which follow the banner where there are no
/// parameters.
inline const std::vector<std::string> UsageLines = {
    "  Usage:  slowtick.exe filename.ext",
    "",
    "  Where filename.ext is the program, overlay, or unit to fix.",
    "",
};

/// The lines of a command line refused for the reason `why` (the line after
/// "slowtick: "), banner included: the reason, the usage and the way to the
/// help, in this build, which tells why (the DOS program gives the usage
/// alone).
inline std::vector<std::string> RefusedLines(const std::string& why,
                                             Platform platform = Platform::Posix) {
  const std::string name = platform == Platform::Dos ? "SLOWTICK" : "slowtick";
  std::vector<std::string> lines = UsageLines;
  lines.insert(lines.begin(), name + ": " + why);
  lines.push_back(name + (platform == Platform::Posix ? " --help" : " /?") + " lists every switch");
  lines.emplace_back();
  return WithBanner(lines);
}

/// The same as the program writes it.
inline std::string Refused(const std::string& why, Platform platform = Platform::Posix) {
  std::string text;
  for (const std::string& line : RefusedLines(why, platform)) text.append(line).append("\r\n");
  return text;
}

/// The open-error line for `name`, which scripts match, without its end.
inline std::string OpenErrorLine(const std::string& name) {
  return "Error while opening the file " + name +
         " either this file is read-only, opened by another task, or does not exist.";
}

/// The open-error line, the line of its reason and the empty line, as the
/// program writes them.
inline std::string OpenError(const std::string& name, const std::string& reason) {
  return OpenErrorLine(name) + "\r\n" + reason + "\r\n\r\n";
}

/// The help as each platform's users get it, banner included.
inline std::vector<std::string> HelpLines(Platform platform) {
  const bool dos = platform == Platform::Dos;
  const std::string name = dos ? "SLOWTICK" : "slowtick";
  // DOS's help names the file as its usage line does.
  const std::string file = dos ? "filename.ext" : "FILE";
  // The width of the longest form, --dry-run's on DOS and --recursive's
  // elsewhere.
  const std::size_t width = dos ? 22 : 19;
  const auto row = [&](const std::string& first, const std::string& form, const std::string& text) {
    return first + name + " " + form + std::string(width - form.size() + 2, ' ') + text;
  };
  const std::string next = "        ";
  std::vector<std::string> lines = {
      "Repairs old DOS programs that stop with run-time error 200 on a fast CPU.",
      "",
  };
  // Slash forms where DOS and Windows users type them.
  const auto also = [&](const std::string& short_form, const std::string& slash_form) {
    const std::string slash_part = platform == Platform::Posix ? "" : slash_form;
    if (short_form.empty() && slash_part.empty()) return std::string();
    if (short_form.empty()) return " (also " + slash_part + ")";
    return " (also " + short_form + (slash_part.empty() ? "" : ", " + slash_part) + ")";
  };
  lines.push_back(row("Usage:  ", file, "repair " + file + " in place"));
  lines.push_back(row(next, "--help", "print this help" + also("-h", "/?")));
  lines.push_back(row(next, "--version", "print the version"));
  if (!dos) lines.push_back(row(next, "--unpack FILE", "unpack LZEXE or EXEPACK, then repair"));
  lines.push_back(row(next, "--dry-run " + file, "say what it would repair" + also("-n", "/N")));
  lines.push_back(row(next, "--undo " + file, "undo earlier repairs" + also("", "/U")));
  if (!dos) {
    lines.push_back(row(next, "--fix-delay FILE", "repair and keep delays right" + also("", "/F")));
  }
  lines.push_back(row(next, "--recursive PATH...", "repair all files in PATH" + also("-r", "/S")));
  if (!dos) {
    lines.push_back(row(next, "--verbose", "in a sweep, name every file (also -v)"));
    lines.push_back(row(next, "--json", "print the report as JSON Lines"));
    lines.push_back(row(next, "--threads N", "search on N threads (also -j)"));
  }
  lines.push_back("");
  lines.push_back("Exit codes: 0 done, 1 a file could not be repaired, 2 usage.");
  lines.push_back(platform == Platform::Posix     ? "The manual: man slowtick"
                  : platform == Platform::Windows ? "The manual: README.md beside slowtick.exe"
                                                  : "The manual: SLOWTICK.TXT");
  lines.push_back("");
  return WithBanner(lines);
}

/// The help as the program writes it.
inline std::string Help(Platform platform) {
  std::string text;
  for (const std::string& line : HelpLines(platform)) text.append(line).append("\r\n");
  return text;
}

}  // namespace slowtick::testing
