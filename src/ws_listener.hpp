#pragma once
// The event-stream listener: one socket to the live service for the life of the process.
#include "core/runtime.hpp"
#include "shell/app.hpp"

namespace brimo {

runtime::awaitable<void> live_events_listener(shell::AppHandle& app);

}  // namespace brimo
