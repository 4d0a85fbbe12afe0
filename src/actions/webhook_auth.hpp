#pragma once
// Signing of webhook requests to game modifications: the signing profiles, their choice from the
// action, the active game and the target URL, the four "auth_*" form fields, and the GTA V text-style
// fields of local GTA V endpoints.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/url.hpp"

namespace brimo {

using FormFields = std::vector<std::pair<std::string, std::string>>;

struct SigningProfile {
  std::string_view version;
  std::string_view game;
  std::string_view tag;
  std::vector<std::string_view> path_segments;
  std::string_view key_setting;  // name of the setting (and environment variable) holding the key
};

// The four profiles, in table order: vantrel, re4, pellmoor, minecraft.
const std::vector<SigningProfile>& signing_profiles();
const SigningProfile* find_signing_profile(std::string_view version);

// Host name of the Vantrel service (setting BRIMO_VANTREL_HOST).
const std::string& vantrel_host();

bool matches_profile_url(const SigningProfile& profile, const url::WebUrl& u);
const SigningProfile* choose_signing_profile(const url::WebUrl& u, const std::optional<std::string>& explicit_version,
                                             const std::optional<std::string>& game);

std::string signing_user_name(std::string_view name);
std::string request_target(const url::WebUrl& u);

// The seven-line text the signature covers.
std::string canonical_signing_text(std::string_view tag, std::string_view target, std::string_view ts,
                                   std::string_view nonce, std::string_view user);

// "auth_version", "auth_ts", "auth_nonce", "auth_sig" in that order, or a plain error text.
std::expected<FormFields, std::string> sign_webhook(const SigningProfile& profile, std::string_view target,
                                                    std::string_view signed_user);

std::optional<std::string> is_hex_color(std::string_view text);
FormFields game_text_style_params(const json& action, const std::optional<std::string>& game, const url::WebUrl& u);

// application/x-www-form-urlencoded body of the fields, in list order.
std::string form_urlencode(const FormFields& fields);

}  // namespace brimo
