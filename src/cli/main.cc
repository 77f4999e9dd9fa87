#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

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
  // A drop's window has no console to type --unpack in: it offers to
  // unpack the packed programs that its sweep named before it closes.
  std::vector<std::string> unpackable;
  // The progress line of a long sweep never goes where a report is kept.
  int code = slowtick::RunSlowtick(slowtick::CommandLineParams(argc, argv), stdout,
                                   slowtick::IsTerminal(stderr) ? stderr : nullptr, own_window,
                                   own_window ? &unpackable : nullptr);
  if (!own_window) return code;
  if (unpackable.empty()) {
    slowtick::HoldConsoleWindow(stdout);
  } else if (slowtick::OfferToUnpack(stdout, unpackable.size())) {
    code = std::max(code, slowtick::UnpackEach(unpackable, stdout));
    slowtick::HoldConsoleWindow(stdout);
  }
  return code;
}
