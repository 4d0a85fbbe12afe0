#include "core/minisign.hpp"

#include <gtest/gtest.h>

#include "core/image_codec.hpp"
#include "support/minisign_signer.hpp"

namespace brimo {
namespace {

using minisign::base64_decode;

TEST(MinisignBase64, DecodesOnlyStrictBase64) {
  struct Case {
    const char* text;
    bool ok;
    std::string bytes;
  } cases[] = {
      {"", true, ""},
      {"TWE=", true, "Ma"},
      {"TWFu", true, "Man"},
      {"TQ==", true, "M"},
      {"TWFu\n", false, ""},    // no blanks or line ends inside
      {"TW=u", false, ""},      // padding only at the end
      {"TWF", false, ""},       // length not a multiple of 4
      {"TW-u", false, ""},      // the URL alphabet is another one
      {"====", false, ""},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (c.ok && r) {
      EXPECT_EQ(*r, c.bytes) << c.text;
    }
  }
}

class MinisignVerify : public ::testing::Test {
 protected:
  test::MinisignSigner signer;
  std::string data = "the new program's bytes";

  std::expected<void, std::string> verify(const std::string& key_b64, const std::string& sig_file,
                                          std::string_view signed_data) {
    auto key = minisign::parse_public_key_base64(key_b64);
    if (!key) return std::unexpected("key: " + key.error());
    auto sig = minisign::parse_signature(sig_file);
    if (!sig) return std::unexpected("signature: " + sig.error());
    minisign::Blake2b512 h;
    h.update(signed_data);
    return minisign::verify_digest(*key, *sig, h.finish());
  }
};

TEST_F(MinisignVerify, AcceptsItsOwnSignatureAndRefusesEveryChange) {
  std::string good = signer.signature_file(data);
  ASSERT_TRUE(verify(signer.public_key_base64(), good, data)) << verify(signer.public_key_base64(), good, data).error();

  std::string flipped = data;
  flipped[3] ^= 1;
  EXPECT_EQ(verify(signer.public_key_base64(), good, flipped).error(), "the signature does not match the file");

  test::MinisignSigner other;
  EXPECT_EQ(verify(other.public_key_base64(), good, data).error(), "the signature was made with another key");

  // Another key that claims this key's id still cannot sign for it.
  auto forged = other.signature_file(data);
  auto key = minisign::parse_public_key_base64(signer.public_key_base64());
  auto sig = minisign::parse_signature(forged);
  ASSERT_TRUE(key && sig);
  sig->key_id = key->key_id;
  minisign::Blake2b512 h;
  h.update(data);
  EXPECT_EQ(minisign::verify_digest(*key, *sig, h.finish()).error(), "the signature does not match the file");

  // The trusted comment is signed too.
  std::string edited = good;
  auto at = edited.find("timestamp:");
  edited.replace(at, 10, "timestamp-");
  EXPECT_EQ(verify(signer.public_key_base64(), edited, data).error(),
            "the signature's trusted comment does not match");
}

TEST_F(MinisignVerify, RefusesFilesThatAreNotMinisignFiles) {
  std::string good = signer.signature_file(data);
  auto line = [&](int n) {
    std::size_t start = 0;
    for (int i = 0; i < n; ++i) start = good.find('\n', start) + 1;
    return good.substr(start, good.find('\n', start) - start);
  };
  // The legacy algorithm covers the whole file; it is not taken.
  auto raw = *base64_decode(line(1));
  raw[1] = 'd';
  std::string legacy = "untrusted comment: x\n" + image::base64(raw) + "\n" + line(2) + "\n" + line(3) + "\n";
  struct Case {
    std::string name, file, error;
  } cases[] = {
      {"legacy", legacy, "the signature is not of the pre-hashed Ed25519 kind"},
      {"three lines", "untrusted comment: x\n" + line(1) + "\n" + line(2) + "\n", "the signature is not a minisign signature file"},
      {"no comment", line(1) + "\n" + line(1) + "\n" + line(2) + "\n" + line(3) + "\n", "the signature is not a minisign signature file"},
      {"short line", "untrusted comment: x\nRWQ=\n" + line(2) + "\n" + line(3) + "\n", "the signature line is malformed"},
      {"huge", std::string(5000, 'a'), "the signature file is too large"},
  };
  for (const auto& c : cases) {
    auto r = minisign::parse_signature(c.file);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  EXPECT_EQ(minisign::parse_public_key_base64("").error(), "no public key is configured");
  EXPECT_FALSE(minisign::parse_public_key_base64(image::base64("untrusted comment: x\nRWQ=\n")));
  // CRLF line ends read like LF.
  std::string crlf;
  for (char c : good) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_TRUE(verify(signer.public_key_base64(), crlf, data));
}

}  // namespace
}  // namespace brimo
