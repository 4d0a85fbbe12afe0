/*
 * Writes one log line saying session refresh is unavailable, then finishes.
 */
#include "core/session.hpp"

#include "core/log.hpp"

namespace brimo {

runtime::awaitable<void> session_refresh_loop(shell::AppHandle&) {
  log::line("[auth] renovacao de sessao indisponivel nesta build");
  co_return;
}

}  // namespace brimo
