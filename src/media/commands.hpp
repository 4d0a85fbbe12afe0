#pragma once
// The command groups of the cloud media library; the application's command table calls them.
#include <chrono>

#include "shell/dispatcher.hpp"

namespace brimo::commands {

void register_video_commands(shell::CommandTable& t);
void register_storage_commands(shell::CommandTable& t);

}  // namespace brimo::commands

namespace brimo::media {

// Limits of every request of the media library: the time to connect, and how long a transfer may move
// nothing (less than a byte a second, either way) before it fails as unanswered. An upload that keeps
// moving is never cut, whatever its size.
struct TransferLimits {
  std::chrono::milliseconds connect{std::chrono::seconds(10)};
  std::chrono::seconds stall{30};
};
void set_transfer_limits(TransferLimits limits);  // tests shorten them
TransferLimits transfer_limits();

}  // namespace brimo::media
