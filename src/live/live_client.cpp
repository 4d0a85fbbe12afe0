/*
 * Sends the live service's REST requests and turns what comes back into an answer or a message for
 * the user. live_json_request runs the whole path: it takes the token, hands it to
 * send_live_request, then checks status, body and JSON in that order. send_live_request can also
 * be used alone by callers that judge the status themselves. Requests share one client, built on
 * first use.
 */
#include "live/live_client.hpp"

#include "browser/relay_queue.hpp"
#include "core/ui_message.hpp"
#include "session/server_config.hpp"

namespace brimo::live {

// A null `auth` is answered like a missing session, since require_session needs an object to refer
// to. Only the first part of the session is handed out.
std::expected<std::string, std::string> session_token(const std::shared_ptr<AuthState>& auth) {
  if (!auth) return std::unexpected(ui_message_text("rust.auth.required", "Your session has expired. Sign in again."));
  auto s = require_session(*auth);
  if (!s) return std::unexpected(s.error());
  return std::move(s->first);
}

std::expected<std::shared_ptr<http::Client>, std::string> live_http_client() {
  // Never destroyed: tasks of the runtime may still use it while the process exits. Each request has
  // a connection of its own: a command the service dropped is reported, never sent a second time.
  static const auto* shared = new auto(http::Client::create({.keep_connections = false}));
  // Returns a copy of the stored result: callers share the one client through its shared_ptr, or
  // each get the same error text.
  return *shared;
}

// Any status counts as an answer here, so a 404 comes back as a LiveAnswer and the caller must
// test ok() and body_error. `token` is a reference and must outlive the await.
runtime::awaitable<std::expected<LiveAnswer, std::string>> send_live_request(const std::string& token,
                                                                            LiveRequest request, Codes failure,
                                                                            Codes no_answer) {
  auto client = live_http_client();
  if (!client) co_return std::unexpected(ensure_ui_message(client.error(), failure.code, failure.fallback));
  auto url = live_api_url(request.path);
  if (!url) co_return std::unexpected(ensure_ui_message(url.error(), failure.code, failure.fallback));
  http::HttpRequest req;
  req.method = request.method;
  req.url = *url;
  req.timeout = kLiveRequestTimeout;
  req.headers.emplace_back("Authorization", "Bearer " + token);
  if (request.body) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = std::move(*request.body);
  }
  auto res = co_await (*client)->send(std::move(req));
  if (!res) {
    // No status means no answer at all; a failure after the status still yields an answer, with an
    // empty body and the reason in `body_error`.
    if (!res.error().after_status())
      co_return std::unexpected(ui_error(no_answer.code, no_answer.fallback, json::object(), res.error().message));
    LiveAnswer a;
    a.status = res.error().status;
    a.body_error = res.error().message;
    co_return a;
  }
  LiveAnswer a;
  a.status = res->status;
  a.body = std::move(res->body);
  co_return a;
}

runtime::awaitable<std::expected<json, std::string>> live_json_request(const std::shared_ptr<AuthState>& auth,
                                                                      LiveRequest request, FrameCodes codes) {
  auto token = session_token(auth);
  if (!token) co_return std::unexpected(token.error());
  auto answer = co_await send_live_request(*token, std::move(request), codes.failure, codes.no_answer);
  if (!answer) co_return std::unexpected(answer.error());
  // Checked before `body_error`, so a 500 with a broken body is reported as a rejection whose
  // cause is the prefix followed by "500".
  if (!answer->ok()) {
    json params;
    params["status"] = answer->status;
    co_return std::unexpected(ui_error(codes.rejected.code, codes.rejected.fallback, params,
                                       codes.rejected_cause_prefix + std::to_string(answer->status)));
  }
  if (answer->body_error)
    co_return std::unexpected(ui_error(codes.invalid.code, codes.invalid.fallback, json::object(), *answer->body_error));
  // An empty body does not parse either, so a 2xx answer without content ends as the `invalid`
  // message.
  try {
    co_return json::parse(answer->body);
  } catch (const std::exception& e) {
    co_return std::unexpected(ui_error(codes.invalid.code, codes.invalid.fallback, json::object(), e));
  }
}

// This is the browser relay's own counter, not a copy, so an increment made through either name is
// seen through both.
std::atomic<std::uint64_t>& capture_generation() { return browser::relay_generation(); }

}  // namespace brimo::live
