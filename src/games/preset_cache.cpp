/*
 * Stores game presets on disk encrypted with AES-256-GCM, under one key per data folder. Writing
 * and reading both get the key from preset_key, which looks in memory, then in the secret store,
 * then in a private file, and makes a key if there is none. The game id and the preset's hash are
 * bound into the encryption, so a file copied to another game's name does not open. Reading gives
 * back a preset only after both the GCM tag and the hash agree.
 */
#include "games/preset_cache.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <map>
#include <mutex>
#include <system_error>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "session/secret_store.hpp"

namespace brimo::games {

namespace fsys = std::filesystem;

namespace {

// A sealed file is this 15-byte magic, 16 hash characters, a newline, the nonce, the tag, then the
// ciphertext: 15 + 17 + 12 + 16 = 60 bytes before the data. A change of layout needs a new magic,
// as open_preset goes by fixed positions.
constexpr std::string_view kMagic = "BRIMO-PRESET-1\n";
constexpr std::size_t kNonce = 12, kTag = 16, kKey = 32;
// Room for an 8 MiB preset; the extra 4096 more than covers the 60 bytes in front.
constexpr std::uintmax_t kMaxSealedBytes = (8u << 20) + 4096;
constexpr const char* kSecretName = "games-preset-key";

// Authenticated but not encrypted, and must be built identically for sealing and opening. The
// newline keeps "ab" + "c1" apart from "abc" + "1".
std::string aad(std::string_view game_id, std::string_view hash) {
  return std::string(game_id) + "\n" + std::string(hash);
}

// Accepts lowercase digits only, as the keys are written: "a3" gives 10 * 16 + 3 = 163, while "A3"
// and odd lengths fail. Empty input gives an empty string, so callers check the length.
std::optional<std::string> from_hex(std::string_view h) {
  if (h.size() % 2) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < h.size(); i += 2) {
    auto nib = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    int a = nib(h[i]), b = nib(h[i + 1]);
    if (a < 0 || b < 0) return std::nullopt;
    out.push_back(static_cast<char>(a * 16 + b));
  }
  return out;
}

std::expected<std::string, std::string> load_or_make_key(const fsys::path& data_dir) {
  std::string fresh(kKey, '\0');
  auto make = [&]() -> bool {
    return RAND_bytes(reinterpret_cast<unsigned char*>(fresh.data()), static_cast<int>(kKey)) == 1;
  };
  if (secret_store::available()) {
    // The data folder is the scope, so two data folders do not share a key.
    auto scope = data_dir.string();
    auto loaded = secret_store::load(kSecretName, scope);
    if (loaded && *loaded) {
      if (auto k = from_hex(**loaded); k && k->size() == kKey) return *k;
    }
    // The store answered but held no usable key, so a new one is saved there. If the load itself
    // failed, the store is left alone, since it may still hold a good key, and the file is used.
    if (loaded) {
      if (!make()) return std::unexpected(std::string("no random bytes"));
      auto hex = text::to_hex_lower(reinterpret_cast<const unsigned char*>(fresh.data()), kKey);
      if (secret_store::store(kSecretName, scope, "Brimo Showboard preset cache key", hex)) return fresh;
    }
  }
  // No Secret Service: a private file beside the cache.
  auto path = data_dir / "games-cache" / "preset.key";
  std::error_code ec;
  // An existing file is never replaced: one that cannot be read or decoded is an error, because a
  // new key would make the presets sealed with the old one unreadable.
  if (fsys::exists(path, ec)) {
    auto bytes = fs::read_file(path, 256);
    if (!bytes) return std::unexpected(bytes.error());
    auto k = from_hex(text::trim(*bytes));
    if (!k || k->size() != kKey) return std::unexpected(path.string() + " does not hold a key");
    return *k;
  }
  if (!make()) return std::unexpected(std::string("no random bytes"));
  fsys::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected("cannot create " + path.parent_path().string() + ": " + ec.message());
  auto hex = text::to_hex_lower(reinterpret_cast<const unsigned char*>(fresh.data()), kKey);
  if (auto w = fs::write_atomic(path, hex + "\n", fs::WriteOptions{.mode = 0600}); !w)
    return std::unexpected(w.error());
  return fresh;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  return text::to_hex_lower(digest, len);
}

// Sixteen hex characters, the first 8 bytes of the digest. open_preset depends on this length to
// find the end of the hash.
std::string preset_hash_of(std::string_view bytes) { return sha256_hex(bytes).substr(0, 16); }

std::expected<std::string, std::string> preset_key(const fsys::path& data_dir) {
  static std::mutex m;
  static std::map<fsys::path, std::string> keys;
  // Held while the key is loaded, so two first callers cannot each make a different one. Only
  // successes are remembered; after a failure the next call tries again.
  std::lock_guard lock(m);
  if (auto it = keys.find(data_dir); it != keys.end()) return it->second;
  auto k = load_or_make_key(data_dir);
  if (k) keys[data_dir] = *k;
  return k;
}

// The key must be 32 bytes, as the cipher reads that many without being told a length. The hash
// has to be preset_hash_of(preset), or open_preset will refuse the result.
std::string seal_preset(const std::string& key, std::string_view game_id, std::string_view hash,
                        std::string_view preset) {
  unsigned char nonce[kNonce];
  RAND_bytes(nonce, kNonce);
  std::string out(kMagic);
  out += hash;
  out += '\n';
  out.append(reinterpret_cast<const char*>(nonce), kNonce);
  std::string tag(kTag, '\0');
  std::string cipher(preset.size(), '\0');
  auto a = aad(game_id, hash);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                     nonce);
  // A null output buffer marks this input as associated data, which has to go in before the
  // preset.
  EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(a.data()),
                    static_cast<int>(a.size()));
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &len,
                    reinterpret_cast<const unsigned char*>(preset.data()), static_cast<int>(preset.size()));
  EVP_EncryptFinal_ex(ctx, nullptr, &len);
  // The tag exists only after the final step, so it is collected apart and then placed ahead of
  // the ciphertext.
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTag, tag.data());
  EVP_CIPHER_CTX_free(ctx);
  out += tag;
  out += cipher;
  return out;
}

std::optional<OpenedPreset> open_preset(const std::string& key, std::string_view game_id,
                                        std::string_view sealed) {
  if (key.size() != kKey || !sealed.starts_with(kMagic)) return std::nullopt;
  sealed.remove_prefix(kMagic.size());
  auto nl = sealed.find('\n');
  // Also catches a missing newline, since npos is not 16.
  if (nl != 16) return std::nullopt;
  std::string hash(sealed.substr(0, nl));
  sealed.remove_prefix(nl + 1);
  // Exactly 28 bytes is allowed and stands for an empty preset.
  if (sealed.size() < kNonce + kTag) return std::nullopt;
  auto nonce = sealed.substr(0, kNonce);
  std::string tag(sealed.substr(kNonce, kTag));
  auto cipher = sealed.substr(kNonce + kTag);
  std::string plain(cipher.size(), '\0');
  auto a = aad(game_id, hash);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  // The chain stops at the first failure. The decrypted bytes mean nothing until the last call has
  // compared the tag, which must be set before it.
  bool ok =
      EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
      EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(a.data()),
                        static_cast<int>(a.size())) == 1 &&
      EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len,
                        reinterpret_cast<const unsigned char*>(cipher.data()),
                        static_cast<int>(cipher.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx, nullptr, &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  // The hash is checked too: only a preset that matched its presetHash was ever sealed.
  if (!ok || preset_hash_of(plain) != hash) return std::nullopt;
  return OpenedPreset{hash, std::move(plain)};
}

fsys::path preset_file(const fsys::path& data_dir, std::string_view game_id) {
  return data_dir / "games-cache" / "presets" / (std::string(game_id) + ".preset");
}

std::expected<OpenedPreset, PresetReadError> read_cached_preset(const fsys::path& data_dir,
                                                                std::string_view game_id) {
  auto path = preset_file(data_dir, game_id);
  std::error_code ec;
  // Tested before the key is fetched, so asking for an absent preset does not create a key. A link
  // counts as missing.
  if (!fsys::is_regular_file(fsys::symlink_status(path, ec)))
    return std::unexpected(PresetReadError::Missing);
  auto key = preset_key(data_dir);
  if (!key) return std::unexpected(PresetReadError::KeyUnavailable);
  auto bytes = fs::read_file(path, kMaxSealedBytes);
  if (!bytes) return std::unexpected(PresetReadError::Unverifiable);
  auto opened = open_preset(*key, game_id, *bytes);
  if (!opened) return std::unexpected(PresetReadError::Unverifiable);
  return *opened;
}

std::expected<void, std::string> write_cached_preset(const fsys::path& data_dir, std::string_view game_id,
                                                     std::string_view hash, std::string_view preset) {
  auto key = preset_key(data_dir);
  if (!key) return std::unexpected(key.error());
  auto path = preset_file(data_dir, game_id);
  std::error_code ec;
  fsys::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected("cannot create " + path.parent_path().string() + ": " + ec.message());
  return fs::write_atomic(path, seal_preset(*key, game_id, hash, preset), fs::WriteOptions{.mode = 0600});
}

}  // namespace brimo::games
