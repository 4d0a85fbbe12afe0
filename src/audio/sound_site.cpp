#include "audio/sound_site.hpp"

#include "core/strict_json.hpp"
#include "core/url.hpp"

namespace brimo::audio {

std::expected<std::string, std::string> sound_site_origin(EnvReader env) {
  auto set = env("BRIMO_SOUND_SITE_URL");
  std::string value = set && !set->empty() ? *set : std::string(BRIMO_BUILTIN_SOUND_SITE_ORIGIN);
  auto checked = validate_server_origin(value, "BRIMO_SOUND_SITE_URL");
  if (!checked) return std::unexpected(checked.error());
  return checked->origin;
}

namespace {

void form_encode(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
                 c == '-' || c == '.' || c == '_';
    if (plain) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

}  // namespace

std::string search_query(std::string_view name, std::uint32_t page) {
  std::string q = "name=";
  form_encode(q, name);
  q += "&page=" + std::to_string(page);
  return q;
}

std::expected<std::vector<MiSound>, std::string> read_search_answer(std::string_view body,
                                                                    std::string_view origin) {
  auto doc = strict_json::parse(body, {.max_depth = kMaxSearchDepth});
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return std::unexpected(std::string("the answer is not an object"));
  auto results = doc->find("results");
  if (results == doc->end() || !results->is_array())
    return std::unexpected(std::string("\"results\" is not an array"));
  std::vector<MiSound> out;
  out.reserve(results->size());
  for (const auto& item : *results) {
    if (!item.is_object()) return std::unexpected(std::string("a result is not an object"));
    auto name = item.find("name");
    auto sound = item.find("sound");
    if (name == item.end() || !name->is_string())
      return std::unexpected(std::string("a result has no \"name\" text"));
    if (sound == item.end() || !sound->is_string())
      return std::unexpected(std::string("a result has no \"sound\" text"));
    std::string s = sound->get<std::string>();
    out.push_back({name->get<std::string>(), s.starts_with("http") ? s : std::string(origin) + s});
  }
  return out;
}

runtime::awaitable<std::expected<std::string, FetchError>> fetch_body(std::string url,
                                                                      std::chrono::milliseconds timeout,
                                                                      std::uint64_t max_bytes) {
  // Only web addresses: anything else never reaches the client.
  auto parsed = url::parse_web_url(url);
  if (!parsed)
    co_return std::unexpected(FetchError{FetchFailure::Network, 0,
                                         "invalid address " + http::safe_url(url) + ": " + parsed.error()});
  if (parsed->scheme != "http" && parsed->scheme != "https")
    co_return std::unexpected(FetchError{FetchFailure::Network, 0, "unsupported scheme " + parsed->scheme});
  auto client = http::Client::create(http::Client::Options{.keep_connections = false});
  if (!client) co_return std::unexpected(FetchError{FetchFailure::Client, 0, client.error()});
  http::HttpRequest req;
  req.url = std::move(url);
  req.user_agent = std::string(kSoundUserAgent);
  req.timeout = timeout;
  req.connect_timeout = timeout;
  req.max_bytes = max_bytes;
  req.follow_redirects = true;
  req.max_redirects = 10;
  auto res = co_await (*client)->send(std::move(req));
  if (!res) {
    const auto& e = res.error();
    if (!e.after_status()) co_return std::unexpected(FetchError{FetchFailure::Network, 0, e.message});
    if (e.status < 200 || e.status > 299)
      co_return std::unexpected(
          FetchError{FetchFailure::Rejected, e.status, "HTTP " + http::status_text(e.status)});
    co_return std::unexpected(FetchError{FetchFailure::Read, e.status, e.message});
  }
  if (!res->ok())
    co_return std::unexpected(
        FetchError{FetchFailure::Rejected, res->status, "HTTP " + http::status_text(res->status)});
  co_return std::move(res->body);
}

}  // namespace brimo::audio
