#include <csignal>
#include <cstdio>

#include "cli/process_start.h"
#include "cli/run_slowtick.h"

int main(int argc, char** argv) {
#ifdef SIGPIPE
  // A reader that goes away must not end a repair half way; the lost report
  // still makes the exit code 1.
  (void)std::signal(SIGPIPE, SIG_IGN);
#endif
  slowtick::UseBinaryOutput(stdout);
  // The progress line of a long sweep never goes where a report is kept.
  const int code = slowtick::RunSlowtick(slowtick::CommandLineParams(argc, argv), stdout,
                                         slowtick::IsTerminal(stderr) ? stderr : nullptr);
  slowtick::HoldConsoleWindow(stdout);
  return code;
}
