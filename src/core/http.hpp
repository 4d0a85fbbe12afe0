#pragma once
// The host's HTTP client on libcurl. A `Client` keeps connections, resolved names and TLS sessions
// between the requests made through it, and its transfers wait on the runtime's reactor, so a task
// awaiting one holds no thread: every request of the host goes through one (one shared client per
// purpose). The free `perform` makes one blocking request on a fresh handle and connection, for
// threads of one's own (tests, tools). Either way only http and https are spoken (also on redirects),
// TLS peers are verified, redirects are followed only when the request asks, every request has a
// whole-request and a connect time-out, and a body is refused as soon as it passes its size cap.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/runtime.hpp"

namespace brimo::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

enum class ErrorKind {
  Connect,    // no connection: name resolution, refused, TLS handshake or certificate
  Timeout,    // the whole-request or connect time-out passed
  TooLarge,   // the body passed max_bytes
  Cancelled,  // the cancel flag was set, or a callback asked to stop
  Protocol,   // scheme not allowed, malformed address, broken or missing answer, too many redirects
  Other,      // anything else (send or receive failure, local errors)
};

std::string_view error_kind_name(ErrorKind kind);

struct HttpError {
  ErrorKind kind = ErrorKind::Other;
  // Names the method, the address (query masked) and what failed; never a header or body value.
  std::string message;
  // The status of the answer when the failure came after it arrived (while reading the body), else 0.
  long status = 0;
  // With a status: the headers of that answer (a Retry-After stays readable when its body is not).
  Headers headers;
  bool after_status() const { return status != 0; }
};

struct Progress {
  std::uint64_t down_total = 0;  // 0 when unknown
  std::uint64_t down_now = 0;
  std::uint64_t up_total = 0;
  std::uint64_t up_now = 0;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;           // sent as given ("Name", "value")
  std::string body;          // sent when not empty, or always for POST/PUT/PATCH
  std::string user_agent;    // empty: no User-Agent header
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};  // zero: no limit on the whole exchange
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  // Fails the transfer (ErrorKind::Timeout) once it moved fewer than low_speed_bytes a second, in
  // either direction, for this long; zero: off. A long transfer that keeps moving is never cut.
  std::chrono::seconds low_speed_time{0};
  long low_speed_bytes = 1;
  std::uint64_t max_bytes = 16u << 20;
  bool follow_redirects = false;
  long max_redirects = 5;
  // The receive buffer libcurl hands body pieces in (0: its default); larger pieces cost less per byte.
  std::size_t buffer_size = 0;
  std::shared_ptr<std::atomic<bool>> cancel;  // set to stop the transfer; checked from the progress callback
  // The answer is its head: the request ends with the final status and headers and an empty body, as
  // soon as they are in, however slow or large the body that follows. Redirects are not followed, and
  // on_chunk and on_response are not called. A Client reads a short body past afterwards, unkept, so
  // the connection can carry its next request; a longer one (or one of unknown end) closes it.
  bool head_only = false;

  // Streaming. With on_chunk the body is handed over piece by piece and not kept in the response;
  // returning false stops the transfer (ErrorKind::Cancelled).
  std::function<bool(std::string_view chunk)> on_chunk;
  // Called once, before the first body byte, with the final status and headers; false stops.
  std::function<bool(long status, const Headers& headers)> on_response;
  // Streamed request body: fills the buffer and answers the bytes written, 0 at the end, or
  // nothing to abort. upload_size is the total when known (else chunked transfer).
  std::function<std::optional<std::size_t>(std::span<char> buffer)> body_reader;
  std::optional<std::uint64_t> upload_size;
  // Called from the thread that runs the transfer, at least about once a second.
  std::function<void(const Progress&)> on_progress;

  // For tests only, never filled from page, service or viewer input. ca_file: the only trust anchors
  // TLS peers are verified against (instead of the system's). connect_to: "host:port:address:port"
  // entries that open the connection for that host and port elsewhere; the URL, the Host header and
  // the certificate's name check still use the host as given.
  std::string ca_file;
  std::vector<std::string> connect_to;
};

struct HttpResponse {
  long status = 0;
  Headers headers;  // of the final answer, in order received
  std::string body;
  std::string url;  // the address finally answered (differs after redirects)

  // The first header of that name (case-insensitive), value with surrounding blanks removed.
  std::optional<std::string> header(std::string_view name) const;
  bool ok() const { return status >= 200 && status <= 299; }
};

using Result = std::expected<HttpResponse, HttpError>;

// Blocking transfer on a fresh connection; for a thread of one's own, never the runtime or the pool.
Result perform(const HttpRequest& request);

// Keeps connections (HTTP/1.1 keep-alive), resolved names and TLS sessions between its requests, and
// runs its transfers on the runtime without holding a thread while they wait: an awaited `send`
// resumes its task without a hop through the blocking pool. Safe to use from any number of tasks and
// threads at once. Every per-request rule of `perform` holds unchanged; a connection that the server
// closed meanwhile is noticed and replaced (or the request retried once on a fresh one). The request's
// callbacks run on a runtime thread: they must be quick and never block; on_progress is called only
// as the transfer moves.
class Client {
 public:
  struct Options {
    std::chrono::seconds idle_timeout{90};  // a kept connection unused this long is not used again
    std::size_t max_idle_handles = 8;       // connections (and spare transfer handles) kept
    // False: every request opens a connection of its own and closes it at its end (TLS sessions are
    // still kept), so a peer that drops a request is never mistaken for a stale kept connection and
    // the request is never sent again on a fresh one.
    bool keep_connections = true;
  };
  // libcurl is loaded and the client's caches made with its first request, whose answer carries any
  // failure of that; making the client itself does not fail.
  static std::expected<std::shared_ptr<Client>, std::string> create(Options options);
  static std::expected<std::shared_ptr<Client>, std::string> create() { return create(Options{}); }

  // Blocking; for a thread of one's own (tests, tools), never a runtime thread or the blocking pool.
  Result perform(const HttpRequest& request);
  runtime::awaitable<Result> send(HttpRequest request);

  struct Impl;

 private:
  explicit Client(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// Standard reason phrase of a status, or "<unknown status code>".
std::string_view reason_phrase(long status);
// "404 Not Found": the number, a blank and the phrase.
std::string status_text(long status);

// The address with its query and fragment masked, for messages.
std::string safe_url(std::string_view url);

}  // namespace brimo::http
