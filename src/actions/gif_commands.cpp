/*
 * Turns a request for a GIF effect into one authorised JSON POST to the live service and exposes
 * it as the "gif_effect_test" command. The command handler fetches the session token, fills in
 * missing numbers and hands over to request_gif_effect, which limits them, sends through the
 * shared action client and judges the answer by its status. Errors travel back as strings, and the
 * handler passes those of the request through ensure_ui_message.
 */
#include "actions/gif_commands.hpp"

#include "shell/command_helpers.hpp"
#include "actions/commands.hpp"
#include "core/http.hpp"
#include "live/live_client.hpp"
#include "session/session.hpp"
#include "actions/actions_commands.hpp"
#include "session/server_config.hpp"

namespace brimo {

// The strings are taken by value because a coroutine keeps its parameters in its frame, so they
// stay valid while the send is awaited.
runtime::awaitable<std::expected<void, std::string>> request_gif_effect(std::string access_token, std::string image_id,
                                                                        std::uint64_t duration_ms,
                                                                        std::uint64_t source_slot) {
  // Numbers out of range are moved to the nearest limit, not refused: a duration of 50 is sent as
  // 100, slot 0 as 1 and slot 9 as 6.
  std::uint64_t duration = std::clamp<std::uint64_t>(duration_ms, 100, 300000);
  std::uint64_t slot = std::clamp<std::uint64_t>(source_slot, 1, 6);
  auto address = live_api_url("/api/uploads/gif-effect");
  if (!address) co_return std::unexpected(address.error());
  json body = json::object();
  body["durationMs"] = duration;
  body["imageId"] = image_id;
  body["sourceSlot"] = slot;
  http::HttpRequest req;
  req.method = "POST";
  req.url = *address;
  req.headers.emplace_back("Authorization", "Bearer " + access_token);
  req.headers.emplace_back("Content-Type", "application/json");
  req.body = body.dump();
  // A hung service must not hold an effect forever.
  req.timeout = kGifRequestTimeout;
  // The status decides: an accepted effect is not reported failed for a body that is slow to come.
  req.head_only = true;
  auto client = action_http_client();
  if (!client) co_return std::unexpected(client.error());
  auto pending = (*client)->send(std::move(req));
  auto r = co_await std::move(pending);
  // No response at all ends here with the transport's message as detail; a response that is not
  // ok() is reported below with its status number.
  if (!r)
    co_return std::unexpected(
        ui_error("rust.gif.serverUnavailable", "The Brimo server is unavailable.", json::object(), r.error().message));
  if (!r->ok()) {
    json params = json::object();
    params["status"] = r->status;
    co_return std::unexpected(ui_error("rust.gif.testRejected", "The server could not show the GIF effect.", params,
                                       "HTTP " + http::status_text(r->status)));
  }
  co_return std::expected<void, std::string>{};
}

namespace commands {
namespace {

awaitable<CommandResult> gif_effect_test(Call& c) {
  auto session = live::session_token(c.state<AuthState>());
  if (!session) co_return std::unexpected(session.error());
  // Absent numbers become 1200 ms and slot 1, the same defaults as GifEffectConfig. Ranges are
  // left to request_gif_effect.
  std::uint64_t duration = c.has("durationMs") ? c.value("durationMs").get<std::uint64_t>() : 1200;
  std::uint64_t slot = c.has("sourceSlot") ? c.value("sourceSlot").get<std::uint64_t>() : 1;
  std::string image_id = c.str("imageId");
  auto pending = request_gif_effect(*session, std::move(image_id), duration, slot);
  auto r = co_await std::move(pending);
  if (!r) co_return std::unexpected(ensure_ui_message(r.error(), "rust.gif.testFailed", "Could not show the GIF effect."));
  co_return ordered_json(nullptr);
}

}  // namespace

void register_gif_commands(CommandTable& t) {
  using namespace shell::param;
  // Both numbers are declared Unsigned to agree with the get<std::uint64_t>() calls in the
  // handler.
  t.add_async(
      "gif_effect_test",
      {auth(), str("imageId", shell::text_bound::kName), page("durationMs", shell::ArgType::Unsigned, true),
       page("sourceSlot", shell::ArgType::Unsigned, true)},
      gif_effect_test);
}

}  // namespace commands
}  // namespace brimo
