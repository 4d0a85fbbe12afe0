/*
 * Logs that the channel is unavailable, then completes without opening a socket.
 */
#include "ws_listener.hpp"

#include "core/log.hpp"

namespace brimo {

runtime::awaitable<void> live_events_listener(shell::AppHandle&) {
  log::line("[live] canal de eventos indisponivel nesta build");
  co_return;
}

}  // namespace brimo
