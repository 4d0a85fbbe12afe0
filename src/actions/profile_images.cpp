/*
 * Turns a viewer's picture address into a Base64 PNG form field for a webhook.
 * resolve_profile_image reads and checks the JSON settings, matches the webhook path, checks the
 * picture address and calls fetch_avatar_base64, which goes through the cache, the permit queue,
 * the HTTP client and the image conversion. Errors travel as text in std::expected. The cache, the
 * client with its permits and the test transport are shared by the whole process. Redirect targets
 * are checked while downloading, but the first address must pass validate_avatar_url before the
 * download is called.
 */
#include "actions/profile_images.hpp"

// g++ 12 misreads Asio's coroutine-frame allocator in long coroutines as a mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "core/http.hpp"
#include "core/image_codec.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace brimo {

namespace {

namespace asio = boost::asio;

// The live-video platform's own picture and static-content domains.
constexpr std::string_view kTrustedDomains[] = {"tiktok.com", "tiktokcdn.com", "tiktokcdn-eu.com", "tiktokcdn-us.com",
                                                "ttwstatic.com"};
// Covers the whole redirect chain, not one request. The clock starts once a permit is held, so
// time spent in the queue does not count.
constexpr std::chrono::seconds kAvatarTimeout{5};
constexpr int kMaxRequestsInChain = 3;  // the first request and two redirects

// Words the offending value for the error texts: 5 becomes "integer `5`". Strings go through
// dump(), so they appear quoted and escaped, while arrays and objects are named by kind only.
std::string type_name(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::string: return "string " + v.dump();
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}
std::string invalid_type(const json& v, std::string_view expected) {
  return "invalid type: " + type_name(v) + ", expected " + std::string(expected);
}

std::expected<std::string, std::string> read_string(const json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}
// Accepts whole numbers from 0 to 4294967295. An integer outside that range, such as -1 or
// 4294967296, is an "invalid value", while 1.5 or a string is an "invalid type".
std::expected<std::uint32_t, std::string> read_u32(const json& v) {
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 4294967295ull) return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 4294967295ll)
    return static_cast<std::uint32_t>(v.get<std::int64_t>());
  if (v.is_number_integer() || v.is_number_unsigned())
    return std::unexpected("invalid value: " + type_name(v) + ", expected u32");
  return std::unexpected(invalid_type(v, "u32"));
}
// The first element that is not a string fails the whole list; no partial list is returned.
std::expected<std::vector<std::string>, std::string> read_strings(const json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& e : v) {
    auto s = read_string(e);
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

// Accepts an object with named members or an array with the same members by position, such as
// ["avatar", "png-base64", 128, ["/hook"]]. Missing members keep their defaults and unknown names
// are ignored; validate_profile_image_config later refuses defaults such as max_side 0.
std::expected<ProfileImageConfig, std::string> read_profile_image_config(const json& v) {
  ProfileImageConfig c;
  // The order is part of the format: an index here is both the case number in read_member and the
  // position in the array form.
  static constexpr const char* kFields[] = {"field", "encoding", "maxSide", "pathPrefixes"};
  auto read_member = [&](int index, const json& m) -> std::expected<void, std::string> {
    switch (index) {
      case 0: {
        auto s = read_string(m);
        if (!s) return std::unexpected(s.error());
        c.field = std::move(*s);
        return {};
      }
      case 1: {
        auto s = read_string(m);
        if (!s) return std::unexpected(s.error());
        c.encoding = std::move(*s);
        return {};
      }
      case 2: {
        auto n = read_u32(m);
        if (!n) return std::unexpected(n.error());
        c.max_side = *n;
        return {};
      }
      default: {
        auto l = read_strings(m);
        if (!l) return std::unexpected(l.error());
        c.path_prefixes = std::move(*l);
        return {};
      }
    }
  };
  if (v.is_object()) {
    // Members are visited in kFields order, so with several bad members the error names the first
    // in that order, not the first in the JSON text.
    for (int i = 0; i < 4; ++i)
      if (auto it = v.find(kFields[i]); it != v.end())
        if (auto r = read_member(i, *it); !r) return std::unexpected(r.error());
    return c;
  }
  if (v.is_array()) {
    if (v.size() > 4) return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    for (std::size_t i = 0; i < v.size(); ++i)
      if (auto r = read_member(static_cast<int>(i), v[i]); !r) return std::unexpected(r.error());
    return c;
  }
  return std::unexpected(invalid_type(v, "struct ProfileImageConfig"));
}

// Catches dotted IPv4 addresses and also names whose last label is numeric: "example.123" and
// "a.0x7f" both count. One trailing dot is dropped first, so "1.2.3.4." is recognised through its
// last label "4".
bool host_reads_as_ip(std::string_view host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address_v4(std::string(host), ec);
  if (!ec) return true;
  // the web's host parser also reads a name whose last label is a number as an IPv4 address
  std::string_view h = host;
  if (!h.empty() && h.back() == '.') h.remove_suffix(1);
  std::string_view last = h.substr(h.rfind('.') == std::string_view::npos ? 0 : h.rfind('.') + 1);
  if (last.empty()) return false;
  if (last.starts_with("0x") || last.starts_with("0X")) {
    return last.substr(2).find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
  }
  return last.find_first_not_of("0123456789") == std::string_view::npos;
}

struct AvatarService {
  // Its own client, so picture downloads keep their connections to the picture hosts; or the text of
  // why it could not be built, answered to every fetch.
  std::expected<std::shared_ptr<http::Client>, std::string> client;
  // The download queue: two tokens, handed out first come, first served.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> permits{runtime::executor(), 2};
  // The tokens are put in here because a new channel is empty; without them every fetch would wait
  // forever. Their number equals the channel's capacity, so a returned token always finds room.
  AvatarService() {
    auto c = http::Client::create();
    if (c) {
      client = std::move(*c);
    } else {
      client = std::unexpected("could not prepare avatar HTTP client: " + c.error());
    }
    permits.try_send(boost::system::error_code{});
    permits.try_send(boost::system::error_code{});
  }
};

AvatarService& avatar_service() {
  static AvatarService* s = new AvatarService();  // built once, lives until the process ends
  return *s;
}

// Guards g_test_transport, which set_test_transport may replace while a download on another thread
// is copying it into a request.
std::mutex g_test_transport_mutex;
std::optional<profile_images_detail::TestTransport> g_test_transport;

void apply_test_transport(http::HttpRequest& req) {
  std::lock_guard l(g_test_transport_mutex);
  if (!g_test_transport) return;
  req.ca_file = g_test_transport->ca_file;
  req.connect_to = g_test_transport->connect_to;
}

// Hands the token back on every way out of a fetch, exceptions and early returns included. Create
// it only after a token was received, since each destruction adds one to the queue.
struct PermitGuard {
  AvatarService& s;
  ~PermitGuard() { s.permits.try_send(boost::system::error_code{}); }
};

}  // namespace

namespace profile_images_detail {
AvatarCache& cache() {
  static AvatarCache* c = new AvatarCache();
  return *c;
}
void set_test_transport(std::optional<TestTransport> transport) {
  std::lock_guard l(g_test_transport_mutex);
  g_test_transport = std::move(transport);
}
}  // namespace profile_images_detail

// Takes {"profileImage": ...} or a one-element array. A missing or null member gives a config
// without a picture, which is not an error; a null value as a whole is one, so
// resolve_profile_image handles that case beforehand.
std::expected<ActionPayloadConfig, std::string> read_action_payload_config(const json& value) {
  ActionPayloadConfig c;
  const json* member = nullptr;
  if (value.is_object()) {
    if (auto it = value.find("profileImage"); it != value.end()) member = &*it;
  } else if (value.is_array()) {
    if (value.size() > 1) return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    if (!value.empty()) member = &value[0];
  } else {
    return std::unexpected(invalid_type(value, "struct ActionPayloadConfig"));
  }
  if (member && !member->is_null()) {
    auto p = read_profile_image_config(*member);
    if (!p) return std::unexpected(p.error());
    c.profile_image = std::move(*p);
  }
  return c;
}

// Also catches members the reader left at their defaults: an absent encoding is "" and an absent
// maxSide is 0, and both are refused. The checks run in a fixed order and the first failure
// decides the error text.
std::expected<void, std::string> validate_profile_image_config(const ProfileImageConfig& c) {
  if (c.encoding != "png-base64") return std::unexpected(std::string("unsupported avatar encoding"));
  bool field_ok = !c.field.empty() && c.field.size() <= 64;
  for (char ch : c.field)
    if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-'))
      field_ok = false;
  if (!field_ok) return std::unexpected(std::string("invalid avatar form field"));
  if (c.max_side < 32 || c.max_side > 512) return std::unexpected(std::string("avatar maxSide must be between 32 and 512"));
  bool prefixes_ok = !c.path_prefixes.empty() && c.path_prefixes.size() <= 32;
  for (const auto& p : c.path_prefixes) {
    if (p.empty() || p.size() > 128 || p[0] != '/') prefixes_ok = false;
    // The bytes are read as unsigned so that UTF-8 bytes from 0x80 up are not taken for negative
    // numbers and refused as control characters. '#' and '?' are refused because a prefix is
    // compared with the URL's path alone.
    for (unsigned char ch : p)
      if (ch < 0x20 || ch == 0x7F || ch == '#' || ch == '?') prefixes_ok = false;
  }
  if (!prefixes_ok) return std::unexpected(std::string("invalid avatar path prefixes"));
  return {};
}

std::expected<void, std::string> validate_avatar_url(const url::WebUrl& u) {
  if (u.scheme != "https") return std::unexpected(std::string("avatar URL must use HTTPS"));
  if (u.has_credentials) return std::unexpected(std::string("avatar URL cannot contain credentials"));
  if (u.port && *u.port != 443) return std::unexpected(std::string("avatar URL cannot use a custom port"));
  if (u.host.empty()) return std::unexpected(std::string("avatar URL has no host"));
  std::string host = text::to_lower_ascii(u.host);
  if (host_reads_as_ip(host) || host == "localhost" || host.ends_with(".localhost") || host.ends_with(".local") ||
      host.ends_with(".internal"))
    return std::unexpected(std::string("avatar URL host is not allowed"));
  // A listed domain matches itself or a subdomain. The character before the suffix must be a dot:
  // "a.tiktok.com" passes, while "nottiktok.com" ends with the domain but has a 't' there and
  // fails.
  for (std::string_view d : kTrustedDomains)
    if (host == d || (host.size() > d.size() && host.ends_with(d) && host[host.size() - d.size() - 1] == '.'))
      return {};
  return std::unexpected(std::string("avatar URL host is not a trusted TikTok image host"));
}

// Each lookup first sweeps out all expired entries and recounts total_ from the rest. Age runs
// from insertion and a hit does not renew it; an entry exactly 600 seconds old is still served.
// The result is a copy, so it stays valid after the lock is released.
std::optional<std::string> AvatarCache::get(const std::string& key, Clock::time_point now) {
  std::lock_guard l(m_);
  std::uint64_t total = 0;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (now - it->second.inserted > kMaxAge) {
      it = entries_.erase(it);
    } else {
      total += it->second.text.size();
      ++it;
    }
  }
  total_ = total;
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second.text;
}

void AvatarCache::put(const std::string& key, std::string text, Clock::time_point now) {
  // A text larger than the whole budget could never fit, and refusing it here keeps the loop below
  // from emptying the cache for nothing. An existing entry under the key then stays as it is.
  if (text.size() > kMaxBytes) return;
  std::lock_guard l(m_);
  // The old entry under the same key goes first, so replacing it in a full cache does not push out
  // an unrelated one.
  if (auto it = entries_.find(key); it != entries_.end()) {
    total_ -= std::min<std::uint64_t>(total_, it->second.text.size());
    entries_.erase(it);
  }
  // Evicts by oldest insertion, not by last use, until both limits hold. With 32 entries stored,
  // one leaves to make room; with 16000000 bytes stored, a new text of 1000000 would pass
  // 16777216, so the oldest go until it fits.
  while (!entries_.empty() && (entries_.size() >= kMaxEntries || total_ + text.size() > kMaxBytes)) {
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->second.inserted < oldest->second.inserted) oldest = it;
    total_ -= std::min<std::uint64_t>(total_, oldest->second.text.size());
    entries_.erase(oldest);
  }
  // The size must be added before the next line moves the text away.
  total_ += text.size();
  entries_[key] = Entry{std::move(text), now};
}

// May still count expired entries, because only get removes them by age.
std::uint64_t AvatarCache::total_bytes() {
  std::lock_guard l(m_);
  return total_;
}
std::size_t AvatarCache::size() {
  std::lock_guard l(m_);
  return entries_.size();
}

// Runs synchronously on the calling thread: decode, fit within max_side, resize, encode as PNG,
// then Base64. Only decoding and PNG encoding report errors.
std::expected<std::string, std::string> encode_avatar_png_base64(std::string bytes, std::uint32_t max_side) {
  auto decoded = image::decode(bytes);
  if (!decoded) return std::unexpected("avatar image could not be decoded: " + decoded.error());
  image::Size size = image::fit_size(decoded->width, decoded->height, max_side);
  image::Image fitted = image::resize_box(*decoded, size.width, size.height);
  auto png = image::encode_png(fitted);
  if (!png) return std::unexpected("avatar PNG could not be created: " + png.error());
  return image::base64(*png);
}

// Built on the first call and kept. If the PNG encoder fails, the kept text is empty.
const std::string& test_profile_picture() {
  static const std::string png = [] {
    image::Image img;
    img.width = img.height = 256;
    img.channels = 4;
    img.data.resize(256 * 256 * 4);
    for (std::uint32_t y = 0; y < 256; ++y)
      for (std::uint32_t x = 0; x < 256; ++x) {
        std::size_t p = (y * 256 + x) * 4;
        // x and y are unsigned, so x - 128 wraps below 128, yet the square comes out right modulo
        // 2^32: x = 0 gives 16384. Pixels less than 120 from the centre are opaque and the others
        // transparent, so at y = 128 the pixel x = 0 is transparent (16384 against 14400).
        bool ring = ((x - 128) * (x - 128) + (y - 128) * (y - 128)) < 120 * 120;
        img.data[p] = static_cast<std::uint8_t>(x);
        img.data[p + 1] = static_cast<std::uint8_t>(y);
        img.data[p + 2] = static_cast<std::uint8_t>(255 - x);
        img.data[p + 3] = ring ? 255 : 0;
      }
    return image::encode_png(img).value_or(std::string());
  }();
  return png;
}

// The caller must have passed picture through validate_avatar_url, since only redirect targets are
// checked here. picture is a reference that is read again after the wait for a permit, so it has
// to outlive that wait; resolve_profile_image keeps it in its own coroutine frame.
runtime::awaitable<std::expected<std::string, std::string>> fetch_avatar_base64(const url::WebUrl& picture,
                                                                                std::uint32_t max_side) {
  AvatarCache& cache = profile_images_detail::cache();
  // The size belongs to the key because the cached text is the finished PNG: the same address at
  // 64 and at 128 gives two entries.
  std::string key = std::to_string(max_side) + ":" + picture.serialized();
  if (auto hit = cache.get(key)) co_return std::move(*hit);

  AvatarService& service = avatar_service();
  if (!service.client) co_return std::unexpected(service.client.error());
  http::Client& client = **service.client;
  auto [ec] = co_await service.permits.async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected("avatar download failed: " + ec.message());
  PermitGuard guard{service};
  // Another fetch may have stored the same picture while this one was queued; a second look saves
  // the download.
  if (auto hit = cache.get(key)) co_return std::move(*hit);

  auto deadline = std::chrono::steady_clock::now() + kAvatarTimeout;
  url::WebUrl current = picture;
  http::HttpResponse response;
  for (int requested = 0;; ++requested) {
    // Each request gets only what remains of the shared limit: if the first took 3 seconds, the
    // next has at most 2.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) co_return std::unexpected(std::string("avatar download failed: request timed out"));
    http::HttpRequest req;
    req.method = "GET";
    req.url = current.serialized();
    req.timeout = left;
    req.connect_timeout = left;
    req.max_bytes = kAvatarMaxDownload;
    req.follow_redirects = false;  // each step is checked here before it is requested
    apply_test_transport(req);
    auto pending = client.send(std::move(req));
    auto r = co_await std::move(pending);
    if (!r) {
      if (r.error().kind == http::ErrorKind::TooLarge)
        co_return std::unexpected(std::string("avatar download exceeded the 2 MiB limit"));
      co_return std::unexpected("avatar download failed: " + r.error().message);
    }
    response = std::move(*r);
    bool redirect = response.status == 301 || response.status == 302 || response.status == 303 ||
                    response.status == 307 || response.status == 308;
    // requested counts from 0, so the third response is final even if it is another redirect.
    if (!redirect || requested + 1 >= kMaxRequestsInChain) break;
    auto location = response.header("Location");
    if (!location) break;
    // The target is resolved against the address that answered and must pass the same checks.
    std::string base_text = current.serialized();  // the views below point into these texts
    auto base = boost::urls::parse_uri(base_text);
    auto ref = boost::urls::parse_uri_reference(*location);
    if (!base || !ref) break;
    boost::urls::url resolved;
    if (!boost::urls::resolve(*base, *ref, resolved)) break;
    auto next = url::parse_web_url(resolved.buffer());
    // A target that fails its checks is not requested. The loop ends with the redirect response
    // still in hand, and the status check after it decides the outcome.
    if (!next || !validate_avatar_url(*next)) break;
    current = std::move(*next);
  }
  if (!response.ok()) co_return std::unexpected("avatar download returned HTTP " + std::to_string(response.status));

  std::string body = std::move(response.body);
  std::expected<std::string, std::string> encoded;
  // An exception from the conversion job becomes an error text here instead of leaving the
  // coroutine. The permit is still held, so it limits conversions as well as downloads.
  try {
    auto job = [bytes = std::move(body), max_side]() mutable { return encode_avatar_png_base64(std::move(bytes), max_side); };
    auto pending = runtime::blocking(std::move(job));
    encoded = co_await std::move(pending);
  } catch (const std::exception& e) {
    co_return std::unexpected(std::string("avatar conversion task failed: ") + e.what());
  }
  if (!encoded) co_return std::unexpected(encoded.error());
  // Only finished pictures are stored, so a failed fetch is tried again next time. put receives a
  // copy, which leaves the text for the return below.
  cache.put(key, *encoded);
  co_return std::move(*encoded);
}

// The settings are validated before the webhook path is looked at, so bad settings give an error
// even for a webhook that wants no picture. An unmatched path, a missing address or a blank one
// gives an empty result, not an error.
runtime::awaitable<std::expected<std::optional<AvatarField>, std::string>> resolve_profile_image(
    const json& action_payload, const url::WebUrl& webhook, std::optional<std::string> picture_url) {
  using Result = std::expected<std::optional<AvatarField>, std::string>;
  if (action_payload.is_null()) co_return Result(std::nullopt);
  auto config = read_action_payload_config(action_payload);
  if (!config) co_return std::unexpected("invalid action payload configuration: " + config.error());
  if (!config->profile_image) co_return Result(std::nullopt);
  const ProfileImageConfig& pic = *config->profile_image;
  if (auto ok = validate_profile_image_config(pic); !ok) co_return std::unexpected(ok.error());
  bool wanted = false;
  // Plain text comparison from the start of the path, where one match is enough: "/hook" matches
  // "/hook/1".
  for (const auto& prefix : pic.path_prefixes)
    if (webhook.path.starts_with(prefix)) {
      wanted = true;
      break;
    }
  if (!wanted || !picture_url) co_return Result(std::nullopt);
  std::string address = text::trim_unicode(*picture_url);
  if (address.empty()) co_return Result(std::nullopt);
  // The built-in address is compared before parsing, as it is not HTTPS and would fail
  // validate_avatar_url. It uses neither network nor cache and is encoded again on each call.
  if (address == kTestProfileImageUrl) {
    auto b64 = encode_avatar_png_base64(test_profile_picture(), pic.max_side);
    if (!b64) co_return std::unexpected(b64.error());
    co_return Result(AvatarField{pic.field, std::move(*b64)});
  }
  auto parsed = url::parse_web_url(address);
  if (!parsed) co_return std::unexpected(std::string("avatar URL is invalid"));
  if (auto ok = validate_avatar_url(*parsed); !ok) co_return std::unexpected(ok.error());
  auto b64 = co_await fetch_avatar_base64(*parsed, pic.max_side);
  if (!b64) co_return std::unexpected(b64.error());
  co_return Result(AvatarField{pic.field, std::move(*b64)});
}

}  // namespace brimo
