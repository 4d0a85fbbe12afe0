/*
 * Parses minisign public keys and signatures and checks a file against them with OpenSSL's Ed25519
 * and BLAKE2b-512. Text goes through lines_of and base64_decode into fixed-size records; the
 * _base64 variants first undo one more Base64 layer around the whole text. verify_file hashes the
 * file and gives the digest to verify_digest, which compares key ids, then checks the signature
 * over the digest, then the second signature over the first one and the trusted comment. Malformed
 * input and failed checks come back as message strings.
 */
#include "core/minisign.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace brimo::minisign {

namespace {

// Key and signature files are a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxFileText = 4096;
constexpr std::size_t kMaxTrustedComment = 1024;

int b64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The file's lines without their line ends (LF or CRLF); a last line may lack its LF.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  // The views point into `text`, which must outlive them. The parsers index at most four lines, so
  // what follows the eighth is dropped unread.
  while (!text.empty() && out.size() < 8) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  // Empty text passes and decodes to an empty string; the callers reject it by size or by its
  // missing lines.
  if (text.size() % 4 != 0) return std::unexpected(std::string("Base64 text of a length that is not a multiple of 4"));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      unsigned char c = static_cast<unsigned char>(text[i + k]);
      // Padding counts only in the last two places of the last group. Anywhere else "=" is
      // refused, as is any other character after it.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::unexpected(std::string("Base64 padding in the middle of the text"));
      v[k] = b64_value(c);
      if (v[k] < 0) return std::unexpected(std::string("a character outside the Base64 alphabet"));
    }
    // Four 6-bit values make 24 bits, and each "=" drops one output byte. "TQ==" gives 19, 16, 0,
    // 0, so n is 0x4D0000 and only 0x4D, "M", is written.
    std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<char>((n >> 16) & 0xff));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return out;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text) {
  if (file_text.size() > kMaxFileText) return std::unexpected(std::string("the public key file is too large"));
  auto lines = lines_of(file_text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted))
    return std::unexpected(std::string("the public key is not a minisign key file"));
  auto raw = base64_decode(lines[1]);
  // 42 bytes are a 2-byte algorithm tag, the 8-byte key id and the 32-byte key; the exact size
  // keeps the copies below in bounds.
  if (!raw || raw->size() != 42) return std::unexpected(std::string("the public key line is malformed"));
  if (raw->compare(0, 2, "Ed") != 0) return std::unexpected(std::string("the public key is not an Ed25519 key"));
  PublicKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

std::expected<Signature, std::string> parse_signature(std::string_view file_text) {
  if (file_text.size() > kMaxFileText) return std::unexpected(std::string("the signature file is too large"));
  auto lines = lines_of(file_text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::unexpected(std::string("the signature is not a minisign signature file"));
  auto raw = base64_decode(lines[1]);
  // 74 bytes are the 2-byte tag, the 8-byte key id and the 64-byte signature.
  if (!raw || raw->size() != 74) return std::unexpected(std::string("the signature line is malformed"));
  // Unlike the key's "Ed", a signature needs "ED": verify_digest checks against a BLAKE2b digest,
  // not the file's own bytes.
  if (raw->compare(0, 2, "ED") != 0)
    return std::unexpected(std::string("the signature is not of the pre-hashed Ed25519 kind"));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return std::unexpected(std::string("the trusted comment's signature is malformed"));
  Signature s;
  std::memcpy(s.key_id.data(), raw->data() + 2, 8);
  std::memcpy(s.signature.data(), raw->data() + 10, 64);
  // Stored without the prefix and line end, because the global signature covers exactly these
  // bytes. The copy also outlives `file_text`.
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  if (s.trusted_comment.size() > kMaxTrustedComment) return std::unexpected(std::string("the trusted comment is too long"));
  std::memcpy(s.global_signature.data(), global->data(), 64);
  return s;
}

std::expected<PublicKey, std::string> parse_public_key_base64(std::string_view base64_text) {
  if (base64_text.empty()) return std::unexpected(std::string("no public key is configured"));
  // The limit is on the encoded text, so at most 4096 / 4 * 3 = 3072 bytes reach the parser.
  if (base64_text.size() > kMaxFileText) return std::unexpected(std::string("the public key is too large"));
  auto text = base64_decode(base64_text);
  if (!text) return std::unexpected("the public key is not Base64: " + text.error());
  return parse_public_key(*text);
}

std::expected<Signature, std::string> parse_signature_base64(std::string_view base64_text) {
  if (base64_text.size() > kMaxFileText) return std::unexpected(std::string("the signature is too large"));
  auto text = base64_decode(base64_text);
  if (!text) return std::unexpected("the signature is not Base64: " + text.error());
  return parse_signature(*text);
}

// Destroying ctx_ needs the complete type, so the destructor must be defined below this.
struct Blake2b512::Ctx {
  EVP_MD_CTX* md = nullptr;
};

Blake2b512::Blake2b512() : ctx_(std::make_unique<Ctx>()) {
  ctx_->md = EVP_MD_CTX_new();
  if (ctx_->md) EVP_DigestInit_ex(ctx_->md, EVP_blake2b512(), nullptr);
}

Blake2b512::~Blake2b512() { EVP_MD_CTX_free(ctx_->md); }

void Blake2b512::update(std::string_view bytes) {
  if (ctx_->md) EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size());
}

// Ends the hash: the context takes no more updates after EVP_DigestFinal_ex, so call this once,
// last.
std::array<unsigned char, 64> Blake2b512::finish() {
  std::array<unsigned char, 64> out{};
  unsigned int len = 0;
  if (ctx_->md) EVP_DigestFinal_ex(ctx_->md, out.data(), &len);
  return out;
}

namespace {

bool ed25519_verify(const std::array<unsigned char, 32>& key, const unsigned char* sig, const unsigned char* msg,
                    std::size_t msg_len) {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  if (!pkey) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 hashes internally, so no digest type is given and the whole message goes in one call.
  // Only a result of 1 is a match; 0 and negative values both count as failure.
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, sig, 64, msg, msg_len) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

}  // namespace

std::expected<void, std::string> verify_digest(const PublicKey& key, const Signature& sig,
                                               const std::array<unsigned char, 64>& digest) {
  // The key id is just a label that gives a clearer message for the wrong key; the two signature
  // checks decide.
  if (key.key_id != sig.key_id) return std::unexpected(std::string("the signature was made with another key"));
  if (!ed25519_verify(key.key, sig.signature.data(), digest.data(), digest.size()))
    return std::unexpected(std::string("the signature does not match the file"));
  // The second signature covers the 64 raw signature bytes followed by the comment, which ties the
  // comment to this signature: one taken from another signature fails here.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  if (!ed25519_verify(key.key, sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                      global.size()))
    return std::unexpected(std::string("the signature's trusted comment does not match"));
  return {};
}

std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& sig,
                                             const std::filesystem::path& file) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected("could not open " + file.string() + ": " + std::strerror(errno));
  Blake2b512 hash;
  // Reading in 1 MiB chunks keeps memory use independent of the file's size.
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since close may overwrite errno before the message is built.
      int e = errno;
      ::close(fd);
      return std::unexpected("could not read " + file.string() + ": " + std::strerror(e));
    }
    if (n == 0) break;
    hash.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return verify_digest(key, sig, hash.finish());
}

}  // namespace brimo::minisign
