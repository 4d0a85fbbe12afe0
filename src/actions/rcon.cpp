/*
 * Runs one command per TCP connection against an RCON server: connect, authenticate, send the
 * command, read one reply packet. Small coroutines do the socket work and return failures as
 * values; within puts a time limit on each of them, and rcon_command turns the outcome into reply
 * text or a coded error message. The other functions prepare such calls: they read the settings
 * from JSON, check the port, pick a player ID out of a reply and fill the {steamid} placeholder.
 */
#include "actions/rcon.hpp"

#include <cstdlib>
#include <variant>

#include "core/text.hpp"
#include "core/url.hpp"
#include "core/ui_message.hpp"

namespace brimo {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using runtime::awaitable;

// The environment is read on the first call only, so later changes to the variable have no effect.
// A variable set to an empty text counts as unset and the built-in value is used.
const std::string& default_rcon_password() {
  static const std::string value = [] {
    const char* env = std::getenv("BRIMO_DEFAULT_RCON_PASSWORD");
    return std::string(env && *env ? env : BRIMO_DEFAULT_RCON_PASSWORD);
  }();
  return value;
}

namespace {

constexpr std::string_view kDeadline = "deadline has elapsed";

// Outcome of reading one packet, kept free of side effects so that a read cut short by its deadline
// writes no log line.
struct ReadFailure {
  // Selects the member that counts: when true, size holds the refused packet size; when false, ec
  // holds the socket error.
  bool bad_size = false;
  std::uint32_t size = 0;
  boost::system::error_code ec;
};
using ReadResult = std::expected<RconReply, ReadFailure>;

std::string read_failure_text(const ReadFailure& f) {
  // The dereference relies on size being one that check_rcon_packet_size refuses, so ReadFailure
  // must carry the reader's size unchanged.
  if (f.bad_size) return *check_rcon_packet_size(f.size);
  return ui_error("rust.rcon.responseReadFailed", "Could not read the response from the RCON server.", json::object(),
                  f.ec);
}

// Reads exactly what the packet reader asks for: the size field, then the packet it declares.
awaitable<ReadResult> read_packet(tcp::socket& socket) {
  RconPacketReader reader;
  std::string chunk;
  // wanted() is 0 both for a complete packet and for a refused size, hence the bad_size check
  // after the loop. Reading no more than was asked for leaves the next packet's bytes in the
  // socket, where the next call, with its new reader, finds them.
  while (std::size_t wanted = reader.wanted()) {
    chunk.resize(wanted);
    auto [ec, n] = co_await asio::async_read(socket, asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::unexpected(ReadFailure{false, 0, ec});
    reader.feed(std::string_view(chunk.data(), n));
  }
  if (reader.bad_size()) co_return std::unexpected(ReadFailure{true, reader.size(), {}});
  co_return reader.reply();
}

// Source-engine servers answer the authentication with an empty RESPONSE_VALUE first and the
// AUTH_RESPONSE after it; the authentication's outcome is in the latter, so the former is skipped.
awaitable<ReadResult> read_auth_answer(tcp::socket& socket) {
  // Limits how long a server can keep this loop going: after four skipped packets the fifth is
  // returned whatever its type, and the caller judges it by its id.
  constexpr int kMaxSkipped = 4;
  for (int skipped = 0;; ++skipped) {
    ReadResult r = co_await read_packet(socket);
    if (!r || r->type != kRconTypeResponseValue || skipped == kMaxSkipped) co_return r;
  }
}

// A name may resolve to several addresses; async_connect tries them in turn, and the error
// returned is that of the whole attempt.
awaitable<boost::system::error_code> connect(tcp::socket& socket, const std::string& host, std::uint16_t port) {
  tcp::resolver resolver(socket.get_executor());
  auto [ec, endpoints] =
      co_await resolver.async_resolve(host, std::to_string(port), asio::as_tuple(asio::use_awaitable));
  if (ec) co_return ec;
  auto [ec2, ep] = co_await asio::async_connect(socket, endpoints, asio::as_tuple(asio::use_awaitable));
  (void)ep;
  co_return ec2;
}

// bytes is only referenced, so the caller must keep it alive until the write ends; rcon_command
// holds both packets in local variables.
awaitable<boost::system::error_code> write_all(tcp::socket& socket, const std::string& bytes) {
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
  (void)n;
  co_return ec;
}

// Runs `op` against a deadline; nothing when the deadline passed first (the operation is cancelled).
template <class T>
awaitable<std::optional<T>> within(awaitable<T> op, std::chrono::steady_clock::duration limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // Whichever side finishes first cancels the other. Both report errors as values, so a failed
  // operation also counts as finished and its error reaches the caller instead of being taken for
  // a timeout.
  auto outcome = co_await (std::move(op) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
  co_return std::nullopt;
}

std::string fail(const char* code, const char* fallback, std::string_view cause) {
  return ui_error(code, fallback, json::object(), std::string(cause));
}

}  // namespace

// Each network step gets a fresh time limit, and the auth and command limits are each used twice,
// for the write and for the read. With 5 seconds for all three, a call can take about 25 seconds.
awaitable<std::expected<std::string, std::string>> rcon_command(std::string host, std::uint16_t port,
                                                                 std::string password, std::string command,
                                                                 RconTimeouts timeouts) {
  auto ex = co_await asio::this_coro::executor;
  tcp::socket socket(ex);

  // Phase 1: connect. An empty host would resolve to this machine; it names no server.
  if (host.empty())
    co_return std::unexpected(fail("rust.rcon.connectionFailed", "Could not connect to the RCON server.", "host vazio"));
  auto connected = co_await within(connect(socket, host, port), timeouts.connect);
  if (!connected)
    co_return std::unexpected(
        fail("rust.rcon.connectionTimeout", "The RCON server did not respond in time.", kDeadline));
  // Two levels: an empty optional meant the deadline passed, while a value is the error code of
  // the finished attempt, which tests true on failure. The writes below follow the same pattern.
  if (*connected)
    co_return std::unexpected(ui_error("rust.rcon.connectionFailed", "Could not connect to the RCON server.",
                                       json::object(), *connected));

  // Phase 2: authenticate. A write that never completes (a server that reads nothing) is bounded too.
  std::string auth_packet = encode_rcon_packet(kRconAuthId, kRconTypeAuth, password);
  auto wrote = co_await within(write_all(socket, auth_packet), timeouts.auth);
  if (!wrote || *wrote) {
    std::string cause = wrote ? render_cause(*wrote) : std::string(kDeadline);
    co_return std::unexpected(
        fail("rust.rcon.authenticationSendFailed", "Could not send the RCON authentication request.", cause));
  }
  auto auth = co_await within(read_auth_answer(socket), timeouts.auth);
  if (!auth)
    co_return std::unexpected(
        fail("rust.rcon.authenticationTimeout", "The RCON server did not authenticate in time.", kDeadline));
  if (!*auth) co_return std::unexpected(read_failure_text(auth->error()));
  // An id of -1 is how the protocol reports a refused password; the packet itself arrives
  // normally, so this is not a read failure.
  if ((*auth)->id == -1)
    co_return std::unexpected(ui_message_text("rust.rcon.invalidPassword", "The RCON password is incorrect."));

  // Phase 3: the command and its one reply packet.
  std::string command_packet = encode_rcon_packet(kRconCommandId, kRconTypeCommand, command);
  wrote = co_await within(write_all(socket, command_packet), timeouts.command);
  if (!wrote || *wrote) {
    std::string cause = wrote ? render_cause(*wrote) : std::string(kDeadline);
    co_return std::unexpected(
        fail("rust.rcon.commandSendFailed", "Could not send the command to the RCON server.", cause));
  }
  auto reply = co_await within(read_packet(socket), timeouts.command);
  if (!reply)
    co_return std::unexpected(
        fail("rust.rcon.commandTimeout", "The RCON server did not respond to the command in time.", kDeadline));
  if (!*reply) co_return std::unexpected(read_failure_text(reply->error()));

  // The reply is already in hand, so errors while closing cannot change the result. On the early
  // returns the socket's destructor closes the connection.
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
  std::string body = text::trim_unicode((*reply)->body);
  // Commands that print nothing still succeed, so the caller gets a fixed text instead of an empty
  // one.
  if (body.empty()) co_return std::string("RCON OK");
  co_return body;
}

// Never fails: a member that is missing or of the wrong type keeps its default. An empty password
// given as a string does replace the default one. The port's range is left to rcon_port.
RconConfig rcon_config_from(const json& value) {
  RconConfig c;
  c.password = default_rcon_password();
  if (!value.is_object()) return c;
  if (auto it = value.find("host"); it != value.end() && it->is_string()) c.host = it->get<std::string>();
  if (auto it = value.find("port"); it != value.end())
    if (auto port = json_unsigned(*it)) c.port = *port;
  if (auto it = value.find("password"); it != value.end() && it->is_string()) c.password = it->get<std::string>();
  if (auto it = value.find("steamId"); it != value.end() && it->is_string()) c.steam_id = it->get<std::string>();
  return c;
}

// Refuses instead of cutting down to 16 bits, where 65536 would turn into port 0. The number goes
// into the cause of the error.
std::expected<std::uint16_t, std::string> rcon_port(std::uint64_t port) {
  if (port <= 65535) return static_cast<std::uint16_t>(port);
  return std::unexpected(fail("rust.rcon.connectionFailed", "Could not connect to the RCON server.",
                              "porta invalida: " + std::to_string(port)));
}

// Looks for the first line shaped like "0. Name, ID", with digits before the first dot and a
// non-empty ID after the last comma. "0. Ann, B, 123" gives "123", since commas in the name are
// skipped. Lines of another shape are passed over.
std::optional<std::string> first_player_id(std::string_view reply) {
  std::size_t pos = 0;
  while (pos <= reply.size()) {
    std::size_t nl = reply.find('\n', pos);
    std::string_view line = reply.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string t = text::trim_unicode(line);
    std::size_t dot = t.find('.');
    std::size_t comma = t.rfind(',');
    // dot > 0 is needed because the digit loop would accept an empty number, as in ". Name, 1".
    if (dot != std::string::npos && dot > 0 && comma != std::string::npos) {
      bool digits = true;
      for (std::size_t i = 0; i < dot; ++i)
        if (t[i] < '0' || t[i] > '9') digits = false;
      std::string id = text::trim_unicode(std::string_view(t).substr(comma + 1));
      if (digits && !id.empty()) return id;
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return std::nullopt;
}

// The search resumes after each match in the original text, so inserted text is never searched
// again and may itself contain from. An empty from would match at the same place forever, so the
// text is returned unchanged.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// The ID is required only if the placeholder occurs; any other target passes through whatever the
// config holds. An ID of spaces alone counts as missing.
std::expected<std::string, std::string> resolve_steamid_placeholder(std::string target, const json& config) {
  constexpr std::string_view kPlaceholder = "{steamid}";
  if (target.find(kPlaceholder) == std::string::npos) return target;
  std::string id;
  if (config.is_object())
    if (auto it = config.find("steamId"); it != config.end() && it->is_string())
      id = text::trim_unicode(it->get<std::string>());
  if (id.empty())
    return std::unexpected(ui_message_text("rust.action.gameIdentityRequired",
                                           "Enter the game connection ID before running this action."));
  // Percent-encoding keeps characters such as '/' or '&' in the ID from changing the structure of
  // the target.
  return replace_all(std::move(target), kPlaceholder, url::percent_encode(id));
}

}  // namespace brimo
