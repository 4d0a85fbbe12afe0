/*
 * Picks the origin of the sound site and fetches a body over HTTP as a coroutine. A fetch checks
 * the address first, then makes a client, sends one request and sorts a failure by the step at
 * which it happened. The caller gets the body or a FetchError that names that step.
 */
#include "audio/sound_site.hpp"

#include "core/url.hpp"

namespace brimo::audio {

std::expected<std::string, std::string> sound_site_origin(EnvReader env) {
  auto set = env("BRIMO_SOUND_SITE_URL");
  // An empty variable counts as unset. Whichever value is chosen goes through the same check
  // below.
  std::string value = set && !set->empty() ? *set : std::string(BRIMO_BUILTIN_SOUND_SITE_ORIGIN);
  auto checked = validate_server_origin(value, "BRIMO_SOUND_SITE_URL");
  if (!checked) return std::unexpected(checked.error());
  return checked->origin;
}

runtime::awaitable<std::expected<std::string, FetchError>> fetch_body(std::string url,
                                                                      std::chrono::milliseconds timeout,
                                                                      std::uint64_t max_bytes) {
  // Only web addresses: anything else never reaches the client.
  auto parsed = url::parse_web_url(url);
  if (!parsed)
    co_return std::unexpected(FetchError{FetchFailure::Network, 0,
                                         "invalid address " + http::safe_url(url) + ": " + parsed.error()});
  if (parsed->scheme != "http" && parsed->scheme != "https")
    co_return std::unexpected(FetchError{FetchFailure::Network, 0, "unsupported scheme " + parsed->scheme});
  auto client = http::Client::create(http::Client::Options{.keep_connections = false});
  if (!client) co_return std::unexpected(FetchError{FetchFailure::Client, 0, client.error()});
  http::HttpRequest req;
  // The address is moved only here because the error text above still reads it.
  req.url = std::move(url);
  req.user_agent = std::string(kSoundUserAgent);
  req.timeout = timeout;
  req.connect_timeout = timeout;
  req.max_bytes = max_bytes;
  req.follow_redirects = true;
  req.max_redirects = 10;
  auto res = co_await (*client)->send(std::move(req));
  // A status that had already arrived decides the kind: a 404 whose body then fails is Rejected, a
  // 200 whose body fails is Read. Without a status it is Network, with status 0.
  if (!res) {
    const auto& e = res.error();
    if (!e.after_status()) co_return std::unexpected(FetchError{FetchFailure::Network, 0, e.message});
    if (e.status < 200 || e.status > 299)
      co_return std::unexpected(
          FetchError{FetchFailure::Rejected, e.status, "HTTP " + http::status_text(e.status)});
    co_return std::unexpected(FetchError{FetchFailure::Read, e.status, e.message});
  }
  if (!res->ok())
    co_return std::unexpected(
        FetchError{FetchFailure::Rejected, res->status, "HTTP " + http::status_text(res->status)});
  co_return std::move(res->body);
}

}  // namespace brimo::audio
