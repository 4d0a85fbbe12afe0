#pragma once
// The forwarder of one relay generation: its own WebSocket to the live service's "/relay", every
// webcast frame sent as one binary message, a growing pause between attempts, the frame in hand kept
// across a lost connection, and a 5 s drain once the webcast side has ended.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "browser/relay_env.hpp"
#include "browser/relay_queue.hpp"
#include "core/runtime.hpp"

namespace brimo::browser {

struct ForwarderTimings {
  std::chrono::milliseconds first_backoff{500};
  std::chrono::milliseconds max_backoff{10000};
  std::chrono::milliseconds step_limit{10000};  // one connect or one send
  std::chrono::milliseconds drain{5000};
  std::chrono::milliseconds stable{10000};  // a connection this old resets the back-off
  std::chrono::milliseconds poll{100};
};

// "/relay?token=" + the token percent-encoded (+ "&roomId=" + the room id, already plain).
std::string relay_path(std::string_view token, const std::optional<std::string>& room_id);

// Runs on the generation's executor until the generation is superseded, the drain ends or the drain
// deadline passes. Ends with `queue->close_consumer()`.
runtime::awaitable<void> relay_forwarder_task(std::shared_ptr<const RelayEnv> env, std::uint64_t generation,
                                              std::optional<std::string> room_id,
                                              std::shared_ptr<RelayQueue> queue,
                                              ForwarderTimings timings = {});

}  // namespace brimo::browser
