// The banner that every run of this build prints first, and the open-error
// lines, as the tests expect them: as lines recorded from the dialogue, and
// as the program's output.
#pragma once

#include <string>
#include <vector>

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

}  // namespace slowtick::testing
