#pragma once
// Verification of minisign signatures (Ed25519), the format update packages are signed in. A public
// key file is two lines (an untrusted comment, then the Base64 of "Ed", an 8-byte key id and the
// 32-byte key); a signature file is four (an untrusted comment, the Base64 of the algorithm, the key
// id and the 64-byte signature, "trusted comment: …", and the Base64 of the signature over the first
// signature and the trusted comment). Only the pre-hashed algorithm ("ED": the signature covers the
// BLAKE2b-512 of the file) is taken: the legacy one covers the whole file and would need it in memory.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace brimo::minisign {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// Strict Base64 (standard alphabet, padding required, no blanks); nothing on any other character.
std::expected<std::string, std::string> base64_decode(std::string_view text);

// The key or signature file's text (not its Base64 wrapping).
std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text);
std::expected<Signature, std::string> parse_signature(std::string_view file_text);
// The same, from the Base64 of the whole file (how update settings and answers carry them).
std::expected<PublicKey, std::string> parse_public_key_base64(std::string_view base64_text);
std::expected<Signature, std::string> parse_signature_base64(std::string_view base64_text);

// BLAKE2b-512 over data fed piece by piece.
class Blake2b512 {
 public:
  Blake2b512();
  ~Blake2b512();
  Blake2b512(const Blake2b512&) = delete;
  Blake2b512& operator=(const Blake2b512&) = delete;
  void update(std::string_view bytes);
  std::array<unsigned char, 64> finish();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

// Checks the signature of a file whose BLAKE2b-512 is `digest`, and the signature of its trusted
// comment, against `key`. The error says which check failed.
std::expected<void, std::string> verify_digest(const PublicKey& key, const Signature& sig,
                                               const std::array<unsigned char, 64>& digest);
// Hashes the file as it is on disk (read in pieces) and verifies it.
std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& sig,
                                             const std::filesystem::path& file);

}  // namespace brimo::minisign
