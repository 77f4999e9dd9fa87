// The tests' packers as a program, for the tests that run outside the unit
// tests (the page, DOSBox): packs a DOS executable in one packer's format.
//
//   slowtick_test_pack lzexe090|lzexe091|exepack IN.EXE OUT.EXE
#include <cstdio>
#include <exception>
#include <string_view>

#include "testing/test_files.h"
#include "testing/test_packers.h"
#include "unpack/mz_header.h"

int main(int argc, char** argv) {
  using namespace slowtick;
  if (argc != 4) {
    (void)std::fprintf(stderr, "usage: %s lzexe090|lzexe091|exepack IN.EXE OUT.EXE\n", argv[0]);
    return 2;
  }
  try {
    const std::string_view format = argv[1];
    const auto program = ReadDosProgram(testing::ReadFile(argv[2]));
    if (!program) {
      (void)std::fprintf(stderr, "%s is no DOS executable\n", argv[2]);
      return 1;
    }
    testing::Bytes packed;
    if (format == "lzexe090") {
      packed = testing::PackLzexe(*program, testing::LzexeVersion::V090);
    } else if (format == "lzexe091") {
      packed = testing::PackLzexe(*program, testing::LzexeVersion::V091);
    } else if (format == "exepack") {
      packed = testing::PackExepack(*program);
    } else {
      (void)std::fprintf(stderr, "unknown format %s\n", argv[1]);
      return 2;
    }
    testing::WriteFile(argv[3], packed);
  } catch (const std::exception& e) {
    (void)std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
