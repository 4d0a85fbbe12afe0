#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include "app/run.hpp"

int main(int argc, char** argv) {
  // Dozens of threads, nearly all idle: an arena each would keep memory apart per thread for no gain
  // beside a game and an encoder.
  ::mallopt(M_ARENA_MAX, 2);
  int code = brimo::run(argc, argv);
  // Tasks and threads end with the process: nothing is joined or torn down.
  std::fflush(nullptr);
  std::_Exit(code);
}
