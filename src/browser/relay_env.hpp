#pragma once
// What the relay tasks need from the rest of the application, gathered so that tests and benches
// can hand in their own: the log, the session's access token, the live service's WebSocket origin,
// the captured cookies and the TLS settings.
#include <boost/asio/ssl/context.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace brimo::browser {

struct CapturedCookies {
  std::optional<std::string> sessionid;
  std::optional<std::string> ttwid;
};

struct RelayEnv {
  std::function<void(std::string_view)> log;
  std::function<std::optional<std::string>()> access_token;
  // The live service's ws(s) address of a path (its configuration error text otherwise).
  std::function<std::expected<std::string, std::string>(std::string_view)> live_ws_url;
  std::function<CapturedCookies()> cookies;
  // Certificate and host-name checks are on; tests add their own CA to it.
  std::shared_ptr<boost::asio::ssl::context> tls;
  std::string site_origin;  // "Origin" and "Referer" of the webcast request
  // The pause between the cookie hand-over and the webcast connection.
  std::chrono::milliseconds restart_delay{1200};
};

// A TLS client context with peer verification against the system's roots.
std::shared_ptr<boost::asio::ssl::context> default_relay_tls();

// Where a relay connection to host:port goes: host:port itself, unless a test build's mapping names
// it (capture_test_hooks.hpp).
std::pair<std::string, std::string> relay_connect_target(std::string_view host, std::string_view port);

}  // namespace brimo::browser
