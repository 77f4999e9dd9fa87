// The tests' raw CD writer and sector checker as a program, for the tests
// that make and check images outside C++:
//   slowtick_raw_cd write mode1|mode2 ISO BIN   the ISO's blocks as sectors
//   slowtick_raw_cd check mode1|mode2 BIN       a line for each faulty sector
// The check exits 1 where a sector is faulty, 2 on a failure of its own.
#include <cstdio>
#include <filesystem>
#include <span>
#include <string_view>

#include "testing/raw_cd.h"
#include "testing/test_files.h"

int main(int argc, char** argv) {
  using namespace slowtick::testing;
  const std::string_view verb = argc > 1 ? argv[1] : "";
  const std::string_view mode_name = argc > 2 ? argv[2] : "";
  if ((verb != "write" || argc != 5) && (verb != "check" || argc != 4)) {
    (void)std::fprintf(stderr, "usage: slowtick_raw_cd write|check mode1|mode2 FILE [BIN]\n");
    return 2;
  }
  if (mode_name != "mode1" && mode_name != "mode2") {
    (void)std::fprintf(stderr, "slowtick_raw_cd: no mode %s\n", argv[2]);
    return 2;
  }
  const RawMode mode = mode_name == "mode1" ? RawMode::Mode1 : RawMode::Mode2Form1;
  const Bytes input = ReadFile(argv[3]);
  if (verb == "write") {
    WriteFile(argv[4], RawCd(input, mode));
    return 0;
  }
  constexpr std::size_t Sector = 2352;
  if (input.size() % Sector != 0) {
    (void)std::fprintf(stderr, "slowtick_raw_cd: %s is no whole number of sectors\n", argv[3]);
    return 1;
  }
  int code = 0;
  for (std::size_t at = 0; at < input.size(); at += Sector) {
    const std::string faults = SectorFaults(std::span(input).subspan(at, Sector), mode);
    if (!faults.empty()) {
      (void)std::printf("sector %zu: %s\n", at / Sector, faults.c_str());
      code = 1;
    }
  }
  return code;
}
