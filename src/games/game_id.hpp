#pragma once
// Game ids name folders and cache files: plain file names on every system.
#include <string_view>

namespace brimo::games {

// 1 to 64 of A-Z a-z 0-9 "_" "-", not starting with "-".
bool valid_game_id(std::string_view id);

}  // namespace brimo::games
