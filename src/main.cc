#include <cstdio>

#include "command_line.h"
#include "driver.h"

int main(int argc, char** argv) {
  slowtick::UseBinaryOutput(stdout);
  return slowtick::RunSlowtick(slowtick::CommandLineParams(argc, argv), stdout);
}
