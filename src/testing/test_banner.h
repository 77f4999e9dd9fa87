// The banner that every run of this build prints first, as the tests expect
// it: as lines recorded from the dialogue, and as the program's output.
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

}  // namespace slowtick::testing
