#pragma once
// The host's own webcast connection of one relay generation: the captured address, cookies and the
// page's headers, the page's first frames replayed, each push frame acknowledged and handed to the
// forwarder unchanged, keep-alive and rate lines; it ends within 300 ms of a newer generation.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "browser/relay_env.hpp"
#include "core/runtime.hpp"

namespace brimo::browser {

inline constexpr const char* kWebcastUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/150.0.0.0 "
    "Safari/537.36 Edg/150.0.0.0";

// `restart_backoff`: the pause before the next generation when a refused frame ends this one.
runtime::awaitable<void> webcast_relay_task(
    std::shared_ptr<const RelayEnv> env, std::string url, std::vector<std::string> handshake,
    std::uint64_t generation, std::chrono::milliseconds restart_backoff = std::chrono::milliseconds(500));

// When `generation` is still current: logs the start and runs the webcast task (and, from it, the
// forwarder) on a thread of the generation's own, so that one frame's steps never hop threads.
void start_relay_generation(std::shared_ptr<const RelayEnv> env, std::string url,
                            std::vector<std::string> handshake, std::uint64_t generation);

// Waits the restart delay, then `start_relay_generation` (the hand-over after the capture window).
void start_relay_after_delay(std::shared_ptr<const RelayEnv> env, std::string url,
                             std::vector<std::string> handshake, std::uint64_t generation);

}  // namespace brimo::browser
