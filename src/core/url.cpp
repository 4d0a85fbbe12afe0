#include "core/url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "core/text.hpp"

namespace brimo::url {

std::string default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return "";
}

std::string Origin::serialized() const {
  std::string s = scheme + "://" + host;
  if (!port.empty()) s += ":" + port;
  return s;
}

bool is_loopback_host(std::string_view host) {
  std::string h = text::to_lower_ascii(host);
  return h == "localhost" || h == "127.0.0.1" || h == "::1" || h == "[::1]";
}

std::expected<Origin, OriginFailure> parse_origin(std::string_view input) {
  std::string trimmed = text::trim(input);
  auto r = boost::urls::parse_uri(trimmed);
  if (!r) return std::unexpected(OriginFailure{OriginError::Invalid, r.error().message()});
  boost::urls::url_view u = *r;
  std::string scheme = text::to_lower_ascii(u.scheme());
  bool special = scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
  // The web-URL rules refuse a special scheme without "//host" and an empty host after it.
  if (special && (!u.has_authority() || u.encoded_host().empty()))
    return std::unexpected(OriginFailure{OriginError::Invalid, "empty host"});
  if (u.has_userinfo() && (!u.encoded_user().empty() || u.has_password()))
    return std::unexpected(OriginFailure{OriginError::Credentials, {}});
  if (u.has_query() || u.has_fragment()) return std::unexpected(OriginFailure{OriginError::NotOriginOnly, {}});
  std::string_view path = u.encoded_path();
  if (!(path.empty() || path == "/")) return std::unexpected(OriginFailure{OriginError::NotOriginOnly, {}});
  if (!u.has_authority() || u.encoded_host().empty())
    return std::unexpected(OriginFailure{OriginError::HostMissing, {}});
  std::string host(u.encoded_host());
  for (unsigned char c : host)
    if (c >= 0x80 || c == '%')
      return std::unexpected(OriginFailure{OriginError::Invalid, "unsupported host encoding"});
  Origin o;
  o.scheme = scheme;
  o.host = text::to_lower_ascii(host);
  if (u.has_port()) {
    std::string port(u.port());
    // leading zeros are not part of the port's value
    while (port.size() > 1 && port[0] == '0') port.erase(0, 1);
    if (!port.empty() && (port.size() > 5 || std::stoul(port) > 65535))
      return std::unexpected(OriginFailure{OriginError::Invalid, "port out of range"});
    if (port != default_port(scheme)) o.port = port;
  }
  return o;
}

std::string percent_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace brimo::url
