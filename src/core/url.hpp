#pragma once
// Web-address rules Boost.URL leaves to us: origin checks, lower-cased scheme and host, default ports.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brimo::url {

struct Origin {
  std::string scheme;  // lower case
  std::string host;    // lower case; IPv6 in brackets
  std::string port;    // empty when absent or the scheme's default
  std::string serialized() const;
};

enum class OriginError { Invalid, Credentials, NotOriginOnly, HostMissing };

struct OriginFailure {
  OriginError kind;
  std::string detail;  // the parser's description for Invalid
};

// Parses an absolute address that must be an origin (optionally followed by "/").
std::expected<Origin, OriginFailure> parse_origin(std::string_view text);

bool is_loopback_host(std::string_view host);
std::string default_port(std::string_view scheme);

// An absolute web address in the parsed form that requests are sent with: scheme and host lower-cased,
// a default port dropped, dot segments removed, an empty path of http(s) made "/". The query is kept as
// written and the fragment is never sent.
struct WebUrl {
  std::string scheme;
  std::string host;  // IPv6 in brackets
  bool has_credentials = false;
  std::optional<std::uint16_t> port;  // explicit and not the scheme's default
  std::string path;                   // percent-encoded as written
  std::optional<std::string> query;   // without "?"; present (maybe empty) when the address has "?"
  std::uint16_t port_or_default() const;
  // scheme://host[:port]path[?query], without credentials and fragment.
  std::string serialized() const;
};

std::expected<WebUrl, std::string> parse_web_url(std::string_view text);

// Percent-encodes everything but the unreserved characters (for text placed into a query or path).
std::string percent_encode(std::string_view text);

}  // namespace brimo::url
