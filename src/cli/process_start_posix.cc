#include <unistd.h>

#include "cli/process_start.h"

namespace slowtick {

// A POSIX argument vector is the bytes the caller passed; names in it are
// used as they are, which is UTF-8 wherever the locale is.
std::vector<std::string> CommandLineParams(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

// POSIX streams never translate line ends.
void UseBinaryOutput(std::FILE*) {}

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

// A terminal outlives the programs that it runs.
bool OwnsConsoleWindow() { return false; }

void HoldConsoleWindow(std::FILE*) {}

bool OfferToUnpack(std::FILE*, std::size_t) { return false; }

}  // namespace slowtick
