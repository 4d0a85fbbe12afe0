#pragma once
// The app scheme's asset service: path fallbacks, content types, decompression, and for HTML pages the
// content security policy with the table's hashes and a fresh nonce per response.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/embedded_assets.hpp"

namespace brimo::shell {

// The placeholders the pages carry where the shell puts a fresh nonce.
inline constexpr std::string_view kScriptNoncePlaceholder = "__BRIMO_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__BRIMO_STYLE_NONCE__";

// The page's configured policy, built from the built-in service origins.
std::string configured_policy();
// Builds the policy text from the two built-in origins; fails on an origin that does not parse.
std::string build_policy(std::string_view live_origin, std::string_view content_origin);

// Adds sources to the directive `name` of a policy; a directive the policy does not name is left out.
std::string add_sources(std::string_view policy, std::string_view name, const std::vector<std::string>& sources);

// A fresh random nonce value (Base64 of 16 random bytes).
std::string random_nonce();

struct AssetReply {
  std::string key;  // the table key that answered
  std::string content_type;
  std::string body;
  std::optional<std::string> policy;  // Content-Security-Policy, for HTML pages
};

class AssetServer {
 public:
  using NonceSource = std::function<std::string()>;
  AssetServer(const EmbeddedAssetTable& table, std::string policy, NonceSource nonce = random_nonce);

  // The entry that answers `path`, after the fallbacks; the boot page when nothing else matches.
  const EmbeddedFile* resolve(std::string_view path) const;
  // Answers a request path; nothing when even the boot page is missing or a file does not decompress.
  std::optional<AssetReply> serve(std::string_view path) const;

  const EmbeddedAssetTable& table() const { return table_; }

 private:
  const EmbeddedFile* find(std::string_view key) const;
  const EmbeddedAssetTable& table_;
  std::string policy_;
  NonceSource nonce_;
};

// Decompresses one stored file.
std::optional<std::string> decompress(const EmbeddedFile& file);

}  // namespace brimo::shell
