// Fuzzing of one unpacker (UNPACK_FUNCTION, which the build names) on
// whole files: the seeds are programs that the tests' packers packed, the
// mutations damage them every way. The sanitizers catch a read or write out
// of bounds; the checks below, an unpacked program that breaks the limits
// the unpackers promise.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "unpack/unpack_format.h"

#ifndef UNPACK_FUNCTION
#error "the build names the unpacker in UNPACK_FUNCTION"
#endif

namespace {

[[noreturn]] void Broken(const char* what) {
  (void)std::fprintf(stderr, "unpacked program breaks a limit: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const slowtick::UnpackResult result = slowtick::UNPACK_FUNCTION(std::span(data, size));
  if (result.damage != slowtick::UnpackDamage::None) return 0;
  const slowtick::DosProgram& program = result.program;
  if (program.image.size() > slowtick::MaxUnpackedImage) Broken("the image is over 1 MiB");
  if (program.relocations.size() > 0xFFFF) Broken("more relocations than a header holds");
  for (const slowtick::Relocation& relocation : program.relocations) {
    if (relocation.Address() + 2 > program.image.size()) Broken("a relocation outside the image");
  }
  if (program.appended.size() > size) Broken("more appended bytes than the file holds");
  // What the command line writes must read back as the same program.
  const auto file = slowtick::WriteDosProgram(program);
  if (slowtick::ReadDosProgram(file) != program) Broken("the written program reads back otherwise");
  return 0;
}
