#pragma once
// The text the bridge script posts to the host for one page call: {"cmd": name, "args": value}. Its
// size and nesting are bounded before any parser sees it, far above any call the page makes and far
// below what would stall the main thread or swell a file that stores a page value.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.hpp"

namespace brimo::shell {

inline constexpr std::size_t kMaxBridgeMessageBytes = 16u << 20;  // UTF-8 bytes of the whole message
inline constexpr std::size_t kMaxBridgeMessageDepth = 64;         // the message object itself is level 1

// The command's name (not empty) and its arguments (an empty object when absent or null).
std::expected<std::pair<std::string, json>, std::string> parse_bridge_message(std::string_view text);

}  // namespace brimo::shell
