/*
 * Makes an Ed25519 key pair with a random 8-byte key id and writes minisign key and signature
 * texts from it. The constructor fills the key once and the other methods only read it, so all
 * files from one object carry the same id.
 */
#include "support/minisign_signer.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "core/image_codec.hpp"
#include "core/minisign.hpp"

namespace brimo::test {

struct MinisignSigner::Key {
  EVP_PKEY* pkey = nullptr;
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 32> pub{};
};

MinisignSigner::MinisignSigner() : key_(std::make_unique<Key>()) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key_->pkey) != 1)
    throw std::runtime_error("Ed25519 key generation failed");
  EVP_PKEY_CTX_free(ctx);
  std::size_t len = key_->pub.size();
  EVP_PKEY_get_raw_public_key(key_->pkey, key_->pub.data(), &len);
  RAND_bytes(key_->id.data(), static_cast<int>(key_->id.size()));
}

MinisignSigner::~MinisignSigner() { EVP_PKEY_free(key_->pkey); }

std::string MinisignSigner::sign(std::string_view message) const {
  std::string sig(64, '\0');
  std::size_t len = sig.size();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 hashes internally, so no digest is named and the message is signed in one call instead
  // of in updates.
  if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_->pkey) != 1 ||
      EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    throw std::runtime_error("Ed25519 signing failed");
  EVP_MD_CTX_free(ctx);
  return sig;
}

std::string MinisignSigner::public_key_file() const {
  // The record is 2 + 8 + 32 = 42 bytes, which gives 56 Base64 characters.
  std::string raw = "Ed";
  raw.append(reinterpret_cast<const char*>(key_->id.data()), key_->id.size());
  raw.append(reinterpret_cast<const char*>(key_->pub.data()), key_->pub.size());
  return "untrusted comment: minisign public key of the tests\n" + image::base64(raw) + "\n";
}

// This is a second Base64 layer, over the whole file with its comment line.
std::string MinisignSigner::public_key_base64() const { return image::base64(public_key_file()); }

std::string MinisignSigner::signature_file(std::string_view data, std::string_view trusted_comment) const {
  // "ED" marks a signature over the BLAKE2b-512 digest instead of the data itself.
  minisign::Blake2b512 h;
  h.update(data);
  auto digest = h.finish();
  std::string sig = sign(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  std::string line = "ED";
  line.append(reinterpret_cast<const char*>(key_->id.data()), key_->id.size());
  line += sig;
  // The global signature covers the raw 64 signature bytes followed by the comment text, without
  // the "trusted comment: " label, so changing either one invalidates it.
  std::string global = sign(sig + std::string(trusted_comment));
  return "untrusted comment: signature from the tests\n" + image::base64(line) + "\ntrusted comment: " +
         std::string(trusted_comment) + "\n" + image::base64(global) + "\n";
}

std::string MinisignSigner::signature_base64(std::string_view data) const {
  return image::base64(signature_file(data));
}

}  // namespace brimo::test
