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
  // Asked at the start: the program's own processes could change the
  // answer by its end.
  const bool own_window = slowtick::OwnsConsoleWindow();
  // The progress line of a long sweep never goes where a report is kept.
  const int code =
      slowtick::RunSlowtick(slowtick::CommandLineParams(argc, argv), stdout,
                            slowtick::IsTerminal(stderr) ? stderr : nullptr, own_window);
  if (own_window) slowtick::HoldConsoleWindow(stdout);
  return code;
}
