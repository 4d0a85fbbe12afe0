// The gift catalogue of the content service, downloaded once per process and kept in memory.
#include <memory>
#include <mutex>
#include <optional>

#include "shell/command_helpers.hpp"
#include "live/commands.hpp"
#include "core/http.hpp"
#include "live/live_client.hpp"
#include "session/session.hpp"
#include "session/server_config.hpp"

namespace brimo::commands {

namespace {

// `mutex` guards `value`, which stays empty until an answer has passed all the checks in
// gift_attempt. Nothing here clears it, so the first good catalogue spares later calls the request
// until the process ends.
struct GiftCatalogCache {
  std::mutex mutex;
  std::optional<json> value;
};

// Allocated once and never deleted, so a task still running while the process exits does not meet
// a destroyed mutex.
GiftCatalogCache& gift_cache() {
  static auto* cache = new GiftCatalogCache();
  return *cache;
}

// Set on each attempt separately: two attempts that both run out, with the wait between them, take
// about 30 + 0.3 + 30 = 60.3 s.
constexpr auto kGiftRequestTimeout = std::chrono::seconds(30);
constexpr auto kGiftRetryWait = std::chrono::milliseconds(300);

// The one HTTP client of the gift catalogue's requests, built on first use (or the text of why it
// could not be); never destroyed, since tasks of the runtime may still use it while the process exits.
// Each request has a connection of its own, as a client per call would.
std::expected<std::shared_ptr<http::Client>, std::string> gift_http_client() {
  // The static keeps whatever create() returned, so a failed build is answered again on later
  // calls and not tried anew.
  static const auto* shared = new auto(http::Client::create({.keep_connections = false}));
  return *shared;
}

// Makes one request and, on success, fills the cache before returning the catalogue. The status is
// judged before the body, so a 503 whose body broke off is reported as HTTP 503 and not as an
// invalid response.
awaitable<std::expected<json, std::string>> gift_attempt(http::Client& client, const std::string& url,
                                                         const std::string& token) {
  http::HttpRequest req;
  req.method = "GET";
  req.url = url;
  req.timeout = kGiftRequestTimeout;
  req.headers.emplace_back("Authorization", "Bearer " + token);
  auto res = co_await client.send(std::move(req));
  long status = 0;
  std::string body;
  std::optional<std::string> body_error;
  if (!res) {
    // Without a status there is nothing more to judge. With one, the read error is set aside until
    // the status has been checked.
    if (!res.error().after_status())
      co_return std::unexpected(ui_error("rust.gifts.serverUnavailable", "The Brimo gift service is unavailable.",
                                         json::object(), res.error().message));
    status = res.error().status;
    body_error = res.error().message;
  } else {
    status = res->status;
    body = std::move(res->body);
  }
  if (status < 200 || status > 299) {
    json params;
    params["status"] = status;
    co_return std::unexpected(ui_error("rust.gifts.httpFailed", "The gift service returned HTTP {status}.", params,
                                       "gift catalog request returned HTTP " + std::to_string(status)));
  }
  if (body_error)
    co_return std::unexpected(ui_error("rust.gifts.invalidResponse", "The gift service returned an invalid response.",
                                       json::object(), *body_error));
  json parsed;
  try {
    parsed = json::parse(body);
  } catch (const std::exception& e) {
    co_return std::unexpected(
        ui_error("rust.gifts.invalidResponse", "The gift service returned an invalid response.", json::object(), e));
  }
  // Stays null unless the answer is an object holding an object under "data"; `[]` and
  // `{"data":[]}` both end as missing gift data.
  const json* data = nullptr;
  if (parsed.is_object()) {
    auto d = parsed.find("data");
    if (d != parsed.end() && d->is_object()) data = &*d;
  }
  if (!data || !data->contains("gifts"))
    co_return std::unexpected(
        ui_message_text("rust.gifts.missingGiftData", "The gift service response did not contain a gift catalog."));
  // `data` is const, and operator[] on a const object needs the key to exist; the contains() check
  // above ensures that.
  json gifts = (*data)["gifts"];
  {
    std::lock_guard l(gift_cache().mutex);
    gift_cache().value = gifts;
  }
  co_return gifts;
}

// The session is checked before the cache, so a signed-out caller gets the sign-in message even
// when a catalogue is held. Calls that overlap before the first store each download it, and the
// last one to finish sets the cache.
awaitable<CommandResult> fetch_gifts(Call& c) {
  auto token = live::session_token(c.state<AuthState>());
  if (!token) co_return std::unexpected(token.error());
  {
    // The lock ends with this block, before the first co_await: a coroutine may resume on another
    // thread, and a std::mutex must be unlocked by the thread that locked it.
    std::lock_guard l(gift_cache().mutex);
    if (gift_cache().value) co_return ordered_json(*gift_cache().value);
  }
  auto client = gift_http_client();
  if (!client)
    co_return std::unexpected(
        ui_error("rust.gifts.requestFailed", "Could not load the gift catalog.", json::object(), client.error()));
  auto url = content_api_url("/availablegifts");
  if (!url)
    co_return std::unexpected(ensure_ui_message(url.error(), "rust.gifts.requestFailed", "Could not load the gift catalog."));
  // Any failure of the first attempt leads to the second, a refusal by status included; its error
  // is dropped and only the second one's is reported.
  auto first = co_await gift_attempt(**client, *url, *token);
  if (first) co_return ordered_json(*first);
  co_await runtime::sleep_for(kGiftRetryWait);
  auto second = co_await gift_attempt(**client, *url, *token);
  if (second) co_return ordered_json(*second);
  co_return std::unexpected(second.error());
}

}  // namespace

void register_gifts_commands(CommandTable& t) {
  using namespace shell::param;
  t.add_async("fetch_gifts", {auth()}, fetch_gifts);
}

}  // namespace brimo::commands
