#include <csignal>
#include <cstdio>

#include "command_line.h"
#include "driver.h"

int main(int argc, char** argv) {
#ifdef SIGPIPE
  // A reader that goes away must not end a repair half way; the lost report
  // still makes the exit code 1.
  (void)std::signal(SIGPIPE, SIG_IGN);
#endif
  slowtick::UseBinaryOutput(stdout);
  const int code = slowtick::RunSlowtick(slowtick::CommandLineParams(argc, argv), stdout);
  slowtick::HoldConsoleWindow(stdout);
  return code;
}
