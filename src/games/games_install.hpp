#pragma once
// "game_install_launch": the downloadable game's package, checked against its trusted artifact
// "game:<id>", extracted beside the games folder and swapped into place whole, then opened; and the
// installs running now with their last download percentage.
#include <map>
#include <string>

#include "shell/dispatcher.hpp"

namespace brimo {

namespace games {
// Game id -> last whole download percentage, for every install job running now.
std::map<std::string, int> installs_running();
}  // namespace games

namespace commands {
shell::AsyncBody game_install_launch_body();
}  // namespace commands

}  // namespace brimo
