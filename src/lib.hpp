#pragma once

namespace brimo {

// The application's entry: assembles the shell, builds the context and runs the event loop.
int run(int argc, char** argv);

}  // namespace brimo
