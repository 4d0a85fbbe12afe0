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
  std::string trimmed = text::trim_unicode(input);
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

namespace {
std::string remove_dot_segments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      auto cut = out.rfind('/');
      out.erase(cut == std::string::npos ? 0 : cut);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      std::size_t start = in.front() == '/' ? 1 : 0;
      std::size_t next = in.find('/', start);
      if (next == std::string_view::npos) next = in.size();
      out.append(in.substr(0, next));
      in.remove_prefix(next);
    }
  }
  return out;
}
}  // namespace

std::uint16_t WebUrl::port_or_default() const {
  if (port) return *port;
  std::string d = default_port(scheme);
  return d.empty() ? 0 : static_cast<std::uint16_t>(std::stoul(d));
}

std::string WebUrl::serialized() const {
  std::string s = scheme + "://" + host;
  if (port) s += ":" + std::to_string(*port);
  s += path;
  if (query) s += "?" + *query;
  return s;
}

std::expected<WebUrl, std::string> parse_web_url(std::string_view input) {
  // Leading and trailing C0 controls and spaces are not part of an address; tabs and line breaks
  // inside it are dropped.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string cleaned;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
  auto r = boost::urls::parse_uri(cleaned);
  if (!r) return std::unexpected(r.error().message());
  boost::urls::url_view u = *r;
  WebUrl w;
  w.scheme = text::to_lower_ascii(u.scheme());
  bool special = !default_port(w.scheme).empty();
  if (special && (!u.has_authority() || u.encoded_host().empty())) return std::unexpected(std::string("empty host"));
  if (!u.has_authority()) return std::unexpected(std::string("not a hierarchical address"));
  w.has_credentials = u.has_userinfo() && (!u.encoded_user().empty() || u.has_password());
  std::string host(u.encoded_host());
  for (unsigned char c : host)
    if (c >= 0x80 || c == '%') return std::unexpected(std::string("unsupported host encoding"));
  w.host = special ? text::to_lower_ascii(host) : host;
  if (u.has_port() && !u.port().empty()) {
    std::string port(u.port());
    while (port.size() > 1 && port[0] == '0') port.erase(0, 1);
    if (port.size() > 5 || std::stoul(port) > 65535) return std::unexpected(std::string("port out of range"));
    if (port != default_port(w.scheme)) w.port = static_cast<std::uint16_t>(std::stoul(port));
  }
  w.path = remove_dot_segments(u.encoded_path());
  if (special && w.path.empty()) w.path = "/";
  if (u.has_query()) w.query = std::string(u.encoded_query());
  return w;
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
