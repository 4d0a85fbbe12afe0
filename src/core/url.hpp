#pragma once
// Web-address rules Boost.URL leaves to us: origin checks, lower-cased scheme and host, default ports.
#include <expected>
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

// Percent-encodes everything but the unreserved characters (for text placed into a query or path).
std::string percent_encode(std::string_view text);

}  // namespace brimo::url
