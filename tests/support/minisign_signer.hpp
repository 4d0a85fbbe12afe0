#pragma once
// A minisign signing key made at test time (OpenSSL Ed25519), writing key and signature files in the
// format the update component reads, each also as the Base64 of the whole file.
#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace brimo::test {

class MinisignSigner {
 public:
  MinisignSigner();
  ~MinisignSigner();
  MinisignSigner(const MinisignSigner&) = delete;
  MinisignSigner& operator=(const MinisignSigner&) = delete;

  std::string public_key_file() const;
  std::string public_key_base64() const;
  // A pre-hashed ("ED") signature file of `data`.
  std::string signature_file(std::string_view data, std::string_view trusted_comment = "timestamp:1766800000") const;
  std::string signature_base64(std::string_view data) const;

 private:
  std::string sign(std::string_view message) const;
  struct Key;
  std::unique_ptr<Key> key_;
};

}  // namespace brimo::test
