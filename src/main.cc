#include <cstdio>
#include <string>
#include <vector>

#include "driver.h"

int main(int argc, char** argv) {
  const std::vector<std::string> params(argv + (argc > 0 ? 1 : 0), argv + argc);
  return slowtick::RunSlowtick(params, stdout);
}
