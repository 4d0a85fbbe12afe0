#include "lib.hpp"

int main(int argc, char** argv) { return brimo::run(argc, argv); }
