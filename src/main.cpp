#include <cstdio>
#include <cstdlib>

#include "app/run.hpp"

int main(int argc, char** argv) {
  int code = brimo::run(argc, argv);
  // Tasks and threads end with the process: nothing is joined or torn down.
  std::fflush(nullptr);
  std::_Exit(code);
}
