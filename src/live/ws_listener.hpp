#pragma once
// The event-stream listener: one socket to the live service for the life of the process, and the
// dispatch of each of its messages to a page event (and, for live events, to the game relay).
#include <chrono>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "shell/app.hpp"

namespace brimo {

runtime::awaitable<void> live_events_listener(shell::AppHandle& app);

// Emits the page event of one decoded message; live events also go to the relay while a game listens.
void dispatch_live_message(shell::AppHandle& app, const json& message);

// Timings of the listener. The idle time-out (keep-alive) may be shortened with
// BRIMO_LIVE_STREAM_IDLE_MS (tests).
struct LiveListenerTimings {
  std::chrono::milliseconds retry{3000};
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds idle_timeout{20000};
  std::chrono::milliseconds session_check{500};
};
LiveListenerTimings live_listener_timings();

}  // namespace brimo
