/*
 * Decides whether a webhook request is signed and with which profile, then computes an HMAC-SHA256
 * over its method, target, time, nonce and user name. The choice weighs an explicit version first,
 * then the active game, then the URL, and may end with no profile at all. Signing takes the
 * profile's key from a cache filled on first use and returns form fields, which the form encoder
 * can turn into a request body. Separately, local endpoints of one game can get text-style fields,
 * where unusable settings fall back to defaults.
 */
#include "actions/webhook_auth.hpp"

#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/text.hpp"

namespace brimo {

namespace {

constexpr std::size_t kKeyBytes = 32;
using KeyBytes = std::array<unsigned char, kKeyBytes>;

// A signing key never lies in memory whole between signatures: it is kept as a random half and the
// key xor that half, and formed only while one signature is computed.
struct KeyHalves {
  // Stays false when the setting is not exactly 64 hex digits or no random bytes could be had;
  // sign_webhook then answers an error.
  bool valid = false;
  KeyBytes a{};
  KeyBytes b{};
};

const char* builtin_key(std::string_view setting) {
  if (setting == "BRIMO_WEBHOOK_KEY_VANTREL") return BRIMO_WEBHOOK_KEY_VANTREL;
  if (setting == "BRIMO_WEBHOOK_KEY_RE4") return BRIMO_WEBHOOK_KEY_RE4;
  if (setting == "BRIMO_WEBHOOK_KEY_PELLMOOR") return BRIMO_WEBHOOK_KEY_PELLMOOR;
  if (setting == "BRIMO_WEBHOOK_KEY_MINECRAFT") return BRIMO_WEBHOOK_KEY_MINECRAFT;
  return "";
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes the key from the environment, or from the build setting when the variable is unset or
// empty. Each pair of digits makes one byte: "3C" gives 3 * 16 + 12 = 60. The assembled key is
// wiped on each way out after decoding has begun.
KeyHalves load_key(std::string_view setting) {
  std::string name(setting);
  const char* env = std::getenv(name.c_str());
  std::string_view hex = env && *env ? env : builtin_key(setting);
  KeyHalves h;
  if (hex.size() != kKeyBytes * 2) return h;
  KeyBytes key{};
  for (std::size_t i = 0; i < kKeyBytes; ++i) {
    int hi = hex_value(hex[2 * i]), lo = hex_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      OPENSSL_cleanse(key.data(), key.size());
      return h;
    }
    key[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  if (RAND_bytes(h.a.data(), static_cast<int>(h.a.size())) != 1) {
    OPENSSL_cleanse(key.data(), key.size());
    return h;
  }
  // Xor with the same half undoes itself: key byte 5A and random byte 3C store 66, and 66 xor 3C
  // is 5A again in sign_webhook.
  for (std::size_t i = 0; i < kKeyBytes; ++i) h.b[i] = key[i] ^ h.a[i];
  OPENSSL_cleanse(key.data(), key.size());
  h.valid = true;
  return h;
}

// The first load is remembered per setting name, a failed one included, so changing the
// environment variable later has no effect in the running process.
const KeyHalves& key_halves(const SigningProfile& p) {
  static std::mutex m;
  static std::vector<std::pair<std::string_view, KeyHalves>> loaded;
  std::lock_guard lock(m);
  for (auto& [name, halves] : loaded)
    if (name == p.key_setting) return halves;
  loaded.emplace_back(p.key_setting, load_key(p.key_setting));
  return loaded.back().second;
}

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_spaces_tabs(std::string_view s) {
  while (!s.empty() && is_space_or_tab(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space_or_tab(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

const std::vector<SigningProfile>& signing_profiles() {
  // A local profile with no path segments cannot be found from the URL; it has to be named by
  // version or by game.
  static const std::vector<SigningProfile> profiles = {
      {"vantrel-hmac-v1", "ClashRoyale", "BRIMO-VANTREL-HMAC-V1", {}, "BRIMO_WEBHOOK_KEY_VANTREL"},
      {"re4-hmac-v1",
       "ResidentEvil4",
       "BRIMO-RE4-HMAC-V1",
       {"player", "enemy", "enemies", "weapon", "item", "god", "slowmotion", "money", "timescale", "difficulty"},
       "BRIMO_WEBHOOK_KEY_RE4"},
      {"pellmoor-hmac-v1", "Pellmoor", "BRIMO-PELLMOOR-HMAC-V1", {}, "BRIMO_WEBHOOK_KEY_PELLMOOR"},
      {"minecraft-hmac-v1", "Minecraft", "BRIMO-MINECRAFT-HMAC-V1", {"live"}, "BRIMO_WEBHOOK_KEY_MINECRAFT"},
  };
  return profiles;
}

// The pointer leads into the static table, so it stays valid, and choose_signing_profile can
// compare profiles by address.
const SigningProfile* find_signing_profile(std::string_view version) {
  for (const auto& p : signing_profiles())
    if (p.version == version) return &p;
  return nullptr;
}

const std::string& vantrel_host() {
  static const std::string host = [] {
    const char* env = std::getenv("BRIMO_VANTREL_HOST");
    return std::string(env && *env ? env : BRIMO_VANTREL_HOST);
  }();
  return host;
}

bool matches_profile_url(const SigningProfile& profile, const url::WebUrl& u) {
  if (profile.version == "vantrel-hmac-v1")
    return u.scheme == "https" && u.host == vantrel_host() && u.port_or_default() == 443 &&
           (u.path == "/api/spawn" || u.path == "/api/spawn/status");
  std::string_view path = u.path;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // Only the first segment counts, and a colon ends it as a slash does: "/player:heal/3" is
  // compared as "player".
  std::string_view segment = path.substr(0, path.find_first_of("/:"));
  for (auto s : profile.path_segments)
    if (s == segment) return true;
  return false;
}

// Null means the request goes unsigned. The first profile is tied to its own https host and paths
// on each route, even when named explicitly; the others are accepted at any URL when named, and
// otherwise need port 6721.
const SigningProfile* choose_signing_profile(const url::WebUrl& u, const std::optional<std::string>& explicit_version,
                                             const std::optional<std::string>& game) {
  const SigningProfile* vantrel = find_signing_profile("vantrel-hmac-v1");
  auto vantrel_if_match = [&]() -> const SigningProfile* { return matches_profile_url(*vantrel, u) ? vantrel : nullptr; };
  auto url_search = [&]() -> const SigningProfile* {
    for (std::string_view v : {"re4-hmac-v1", "pellmoor-hmac-v1", "minecraft-hmac-v1"}) {
      const SigningProfile* p = find_signing_profile(v);
      if (matches_profile_url(*p, u)) return p;
    }
    return nullptr;
  };
  if (explicit_version) {
    if (*explicit_version == "none") return nullptr;
    // An unknown version is not an error: it falls through to the game and URL rules below.
    if (const SigningProfile* p = find_signing_profile(*explicit_version))
      return p == vantrel ? vantrel_if_match() : p;
  }
  // A URL that carries no port counts as 0 here, not as the default of its scheme, so it cannot
  // pass the 6721 tests.
  std::uint16_t local_port = u.port.value_or(0);
  if (game && !game->empty()) {
    if (*game == "ClashRoyale") return vantrel_if_match();
    if (*game == "custom") {
      if (auto p = vantrel_if_match()) return p;
      return local_port == 6721 ? url_search() : nullptr;
    }
    // A game from the table gets its profile by port alone, without a look at the path. A game
    // outside the table ends unsigned instead of falling back to the URL search.
    for (const auto& p : signing_profiles())
      if (p.game == *game && &p != vantrel) return local_port == 6721 ? &p : nullptr;
    return nullptr;
  }
  if (auto p = vantrel_if_match()) return p;
  return local_port == 6721 ? url_search() : nullptr;
}

// Limits the name to 64 bytes, not characters, without splitting a UTF-8 character. The second
// trim removes blanks that the cut has left at the end.
std::string signing_user_name(std::string_view name) {
  std::string_view t = trim_spaces_tabs(name);
  if (t.size() <= 64) return std::string(t);
  // t[64] exists because t is longer than 64 here. If a two-byte character occupies bytes 63 and
  // 64, the cut moves back to 63 and drops it whole.
  std::size_t cut = 64;
  // back off to the start of a character
  while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
  return std::string(trim_spaces_tabs(t.substr(0, cut)));
}

std::string request_target(const url::WebUrl& u) {
  std::string t = u.path;
  // A query that is present but empty still adds the question mark, so "/a?" and "/a" give
  // different signatures.
  if (u.query) t += "?" + *u.query;
  return t;
}

std::string canonical_signing_text(std::string_view tag, std::string_view target, std::string_view ts,
                                   std::string_view nonce, std::string_view user) {
  std::string s;
  s.append(tag).append("\nPOST\n").append(target).append("\n").append(ts).append("\n").append(nonce);
  // The length counts bytes, so "é" in UTF-8 counts 2. It fixes where the name ends, even if the
  // name itself contains line breaks.
  s.append("\n").append(std::to_string(user.size())).append("\n").append(user);
  return s;
}

// Each call uses the current second and 16 fresh random bytes, so signing the same request twice
// gives different fields. Both values are returned because the signature cannot be recomputed
// without them; target and user are covered but not returned, so the request has to carry them
// unchanged.
std::expected<FormFields, std::string> sign_webhook(const SigningProfile& profile, std::string_view target,
                                                    std::string_view signed_user) {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return std::unexpected(std::string("relogio do sistema anterior a 1970"));
  std::string ts = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(since).count());
  unsigned char nonce_bytes[16];
  if (RAND_bytes(nonce_bytes, sizeof nonce_bytes) != 1) return std::unexpected(std::string("falha ao gerar nonce"));
  std::string nonce = text::to_hex_lower(nonce_bytes, sizeof nonce_bytes);
  std::string text = canonical_signing_text(profile.tag, target, ts, nonce, signed_user);

  const KeyHalves& halves = key_halves(profile);
  if (!halves.valid) return std::unexpected(std::string("chave de assinatura invalida: ") + std::string(profile.key_setting));
  KeyBytes key{};
  for (std::size_t i = 0; i < kKeyBytes; ++i) key[i] = halves.a[i] ^ halves.b[i];
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  unsigned char* ok = HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
                           reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &mac_len);
  // Wiped before the result is tested, so that a failed HMAC leaves no whole key on the stack
  // either.
  OPENSSL_cleanse(key.data(), key.size());
  if (!ok) return std::unexpected(std::string("falha ao calcular a assinatura"));
  FormFields fields;
  fields.emplace_back("auth_version", "1");
  fields.emplace_back("auth_ts", ts);
  fields.emplace_back("auth_nonce", nonce);
  fields.emplace_back("auth_sig", text::to_hex_lower(mac, mac_len));
  return fields;
}

std::optional<std::string> is_hex_color(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  for (std::size_t i = 1; i < 7; ++i)
    if (hex_value(text[i]) < 0) return std::nullopt;
  return std::string(text);
}

// Answers no fields unless the game, a loopback host, one of the two ports and a "gameTextStyle"
// object all fit. Past that point it returns three fields, each setting falling back on its own.
FormFields game_text_style_params(const json& action, const std::optional<std::string>& game, const url::WebUrl& u) {
  if (!game || *game != "GTAV") return {};
  if (!url::is_loopback_host(u.host)) return {};
  std::uint16_t port = u.port_or_default();
  if (port != 6721 && port != 6722) return {};
  if (!action.is_object()) return {};
  auto style = action.find("gameTextStyle");
  if (style == action.end() || !style->is_object()) return {};

  // Indexed by the page's font number: 2 stays 2, while 3 becomes 7. Numbers above 7 and other
  // values keep the default 7.
  static constexpr int kFonts[8] = {0, 1, 2, 7, 4, 7, 7, 7};
  int font = 7;
  if (auto f = style->find("font"); f != style->end())
    if (auto n = json_unsigned(*f); n && *n <= 7) font = kFonts[*n];

  std::string color = "#FFFFFF";
  if (auto c = style->find("color"); c != style->end() && c->is_string())
    if (auto hex = is_hex_color(text::trim_unicode(c->get<std::string>()))) color = *hex;

  double scale = 1;
  if (auto s = style->find("size"); s != style->end() && s->is_number() && std::isfinite(s->get<double>()))
    scale = s->get<double>();
  // The finite check above matters here, since clamp would let NaN through. A size of 2 is sent as
  // "1.50" and 0.2 as "0.70".
  scale = std::clamp(scale, 0.7, 1.5);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", scale);

  FormFields out;
  out.emplace_back("brimo_text_font", std::to_string(font));
  out.emplace_back("brimo_text_color", color);
  out.emplace_back("brimo_text_scale", buf);
  return out;
}

std::string form_urlencode(const FormFields& fields) {
  static constexpr char hex[] = "0123456789ABCDEF";
  auto encode = [](std::string& out, std::string_view s) {
    // The bytes must be unsigned, or those from 80 up would give negative indexes into hex. "a
    // b&é" becomes "a+b%26%C3%A9".
    for (unsigned char c : s) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
          c == '.' || c == '_') {
        out.push_back(static_cast<char>(c));
      } else if (c == ' ') {
        out.push_back('+');
      } else {
        out.push_back('%');
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
      }
    }
  };
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out.push_back('&');
    encode(out, fields[i].first);
    out.push_back('=');
    encode(out, fields[i].second);
  }
  return out;
}

}  // namespace brimo
