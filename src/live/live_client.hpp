#pragma once
// The live service client and the live request frame shared by the commands that call the live
// service's REST interface: session, address, bearer header, status check, and each failure mapped to
// a ui-message of the calling command.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/http.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "session/session.hpp"

namespace brimo::live {

inline constexpr std::chrono::seconds kLiveRequestTimeout{25};

// The access token of the signed-in session (`require_session`), or its "rust.auth.required" text.
std::expected<std::string, std::string> session_token(const std::shared_ptr<AuthState>& auth);

struct Codes {
  std::string code;
  std::string fallback;
};

struct LiveRequest {
  std::string method;
  std::string path;                 // on the live service origin
  std::optional<std::string> body;  // JSON text, sent as application/json
};

// What came back once a status arrived; body_error when the body could not be read in full.
struct LiveAnswer {
  long status = 0;
  std::string body;
  std::optional<std::string> body_error;
  bool ok() const { return status >= 200 && status <= 299; }
};

// The one HTTP client of the live service's REST requests, built on first use; a failed build is kept
// and its text answered to every later use.
std::expected<std::shared_ptr<http::Client>, std::string> live_http_client();

// Builds the address and sends the request with the bearer header through `live_http_client` (25 s
// for the whole exchange, no user agent). Errors are final answers: a client or address failure
// wrapped with `failure`, no answer at all as `no_answer` with the client's error as cause.
runtime::awaitable<std::expected<LiveAnswer, std::string>> send_live_request(const std::string& token,
                                                                            LiveRequest request, Codes failure,
                                                                            Codes no_answer);

// The whole frame for a command that reads the answer: the parsed body, or the command's message.
struct FrameCodes {
  Codes failure;
  Codes no_answer;
  Codes rejected;
  std::string rejected_cause_prefix;
  Codes invalid;
};
runtime::awaitable<std::expected<json, std::string>> live_json_request(const std::shared_ptr<AuthState>& auth,
                                                                      LiveRequest request, FrameCodes codes);

// The relay generation: an increment ends every capture and relay begun before it (connect and
// disconnect count up).
std::atomic<std::uint64_t>& capture_generation();

}  // namespace brimo::live
