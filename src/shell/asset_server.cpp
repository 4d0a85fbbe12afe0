#include "shell/asset_server.hpp"

#include <brotli/decode.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "core/url.hpp"

namespace brimo::shell {

namespace {

url::Origin checked_origin(std::string_view text) {
  auto o = url::parse_origin(text);
  if (!o) throw std::runtime_error("built-in origin does not parse: " + std::string(text));
  return *o;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::string build_policy(std::string_view live_origin, std::string_view content_origin) {
  // Scheme and host only: the policy names no port, path or trailing "/".
  url::Origin live = checked_origin(live_origin);
  url::Origin content = checked_origin(content_origin);
  std::string live_http = live.scheme + "://" + live.host;
  std::string live_ws = std::string(live.scheme == "http" ? "ws" : "wss") + "://" + live.host;
  std::string content_http = content.scheme + "://" + content.host;
  std::vector<std::string> directives = {
      "default-src 'self'",
      "connect-src 'self' " + live_http + " " + live_ws + " " + content_http,
      "img-src 'self' " + live_http + " " + content_http + " data: blob: https:",
      "media-src 'self' " + live_http + " blob:",
      "style-src 'self' 'unsafe-inline'",
      "script-src 'self' 'unsafe-inline'",
      "frame-src " + live_http,
  };
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

std::string configured_policy() { return build_policy(BRIMO_BUILTIN_LIVE_ORIGIN, BRIMO_BUILTIN_CONTENT_ORIGIN); }

std::string add_sources(std::string_view policy, std::string_view name, const std::vector<std::string>& sources) {
  std::string out;
  std::size_t pos = 0;
  while (pos <= policy.size()) {
    std::size_t end = policy.find(';', pos);
    if (end == std::string_view::npos) end = policy.size();
    std::string directive = trim(policy.substr(pos, end - pos));
    if (!directive.empty()) {
      std::string dname = directive.substr(0, directive.find(' '));
      if (dname == name)
        for (const auto& s : sources) directive += " " + s;
      if (!out.empty()) out += "; ";
      out += directive;
    }
    pos = end + 1;
  }
  return out;
}

std::string random_nonce() {
  // Straight from the kernel's random source: through OpenSSL's generator the first page load would
  // set up the whole library (some MiB of its pages) only for these 16 bytes.
  unsigned char raw[16];
  for (std::size_t got = 0; got < sizeof raw;) {
    ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("no random source for the page nonce");
    got += static_cast<std::size_t>(n);
  }
  unsigned char b64[32];
  int n = EVP_EncodeBlock(b64, raw, sizeof raw);
  return std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n));
}

std::optional<std::string> decompress(const EmbeddedFile& file) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  const uint8_t* next_in = file.data;
  std::size_t avail_in = file.size;
  BrotliDecoderResult r;
  char buf[65536];
  do {
    uint8_t* next_out = reinterpret_cast<uint8_t*>(buf);
    std::size_t avail_out = sizeof buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(buf, sizeof buf - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

AssetServer::AssetServer(const EmbeddedAssetTable& table, std::string policy, NonceSource nonce)
    : table_(table), policy_(std::move(policy)), nonce_(std::move(nonce)) {}

const EmbeddedFile* AssetServer::find(std::string_view key) const {
  auto files = table_.files;
  auto it = std::lower_bound(files.begin(), files.end(), key,
                             [](const EmbeddedFile& f, std::string_view k) { return std::string_view(f.key) < k; });
  if (it == files.end() || std::string_view(it->key) != key) return nullptr;
  return &*it;
}

const EmbeddedFile* AssetServer::resolve(std::string_view path) const {
  std::string p(path);
  if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
  if (auto f = find(p)) return f;
  if (auto f = find(p + ".html")) return f;
  std::string dir = p;
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  if (auto f = find(dir + "/index.html")) return f;
  return find("/index.html");
}

std::optional<AssetReply> AssetServer::serve(std::string_view path) const {
  const EmbeddedFile* f = resolve(path);
  if (!f) return std::nullopt;
  auto body = decompress(*f);
  if (!body) return std::nullopt;
  AssetReply reply{f->key, f->content_type, std::move(*body), std::nullopt};
  if (reply.content_type != "text/html") return reply;

  // Every placeholder gets a value of its own, each listed as a nonce source of its directive.
  auto fill = [&](std::string_view placeholder) {
    std::vector<std::string> sources;
    std::size_t pos = 0;
    while ((pos = reply.body.find(placeholder, pos)) != std::string::npos) {
      std::string value = nonce_();
      reply.body.replace(pos, placeholder.size(), value);
      pos += value.size();
      sources.push_back("'nonce-" + value + "'");
    }
    return sources;
  };
  std::vector<std::string> script_sources = fill(kScriptNoncePlaceholder);
  std::vector<std::string> style_sources = fill(kStyleNoncePlaceholder);
  for (const char* h : table_.script_hashes) script_sources.emplace_back(h);
  for (const auto& ph : table_.page_script_hashes)
    if (reply.key == ph.page) script_sources.emplace_back(ph.hash);
  std::string policy = add_sources(policy_, "script-src", script_sources);
  policy = add_sources(policy, "style-src", style_sources);
  reply.policy = std::move(policy);
  return reply;
}

}  // namespace brimo::shell
