#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "driver.h"

int main(int argc, char** argv) {
#ifdef SIGPIPE
  // A reader that goes away must not end a repair half way; the lost report
  // still makes the exit code 1.
  (void)std::signal(SIGPIPE, SIG_IGN);
#endif
  const std::vector<std::string> params(argv + (argc > 0 ? 1 : 0), argv + argc);
  return slowtick::RunSlowtick(params, stdout);
}
