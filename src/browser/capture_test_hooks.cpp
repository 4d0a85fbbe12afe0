#include "browser/capture_test_hooks.hpp"

#include "browser/relay_env.hpp"
#include "core/test_hooks.hpp"

#if BRIMO_TEST_HOOKS
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#endif

namespace brimo::browser {

#if BRIMO_TEST_HOOKS
namespace {

struct ConnectTo {
  std::string host, port, address, address_port;
};

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// "host:port:address:port"; the address may be a bracketed IPv6 one.
std::optional<ConnectTo> parse_entry(std::string_view e) {
  const auto a = e.find(':');
  if (a == std::string_view::npos) return std::nullopt;
  const auto b = e.find(':', a + 1);
  const auto c = e.rfind(':');
  if (b == std::string_view::npos || c <= b) return std::nullopt;
  ConnectTo t{std::string(e.substr(0, a)), std::string(e.substr(a + 1, b - a - 1)),
              std::string(e.substr(b + 1, c - b - 1)), std::string(e.substr(c + 1))};
  if (t.address.size() > 2 && t.address.front() == '[' && t.address.back() == ']')
    t.address = t.address.substr(1, t.address.size() - 2);
  if (t.host.empty() || t.port.empty() || t.address.empty() || t.address_port.empty()) return std::nullopt;
  return t;
}

const std::vector<ConnectTo>& connect_to() {
  static const std::vector<ConnectTo> list = [] {
    std::vector<ConnectTo> out;
    const std::string all = env_text("BRIMO_TEST_CAPTURE_CONNECT_TO");
    std::string_view rest = all;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      if (auto t = parse_entry(rest.substr(0, comma))) out.push_back(std::move(*t));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    return out;
  }();
  return list;
}

// Base64 of the SHA-256 of the CA's SubjectPublicKeyInfo, as Chromium's SPKI list takes it.
std::optional<std::string> ca_spki_hash(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return std::nullopt;
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!cert) return std::nullopt;
  unsigned char* der = nullptr;
  const int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
  X509_free(cert);
  if (n <= 0) return std::nullopt;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<std::size_t>(n), digest);
  OPENSSL_free(der);
  unsigned char b64[64];
  const int m = EVP_EncodeBlock(b64, digest, sizeof digest);
  return std::string(reinterpret_cast<const char*>(b64), static_cast<std::size_t>(m));
}

}  // namespace
#endif

std::pair<std::string, std::string> relay_connect_target(std::string_view host, std::string_view port) {
#if BRIMO_TEST_HOOKS
  for (const auto& t : connect_to())
    if (t.host == host && t.port == port) return {t.address, t.address_port};
#endif
  return {std::string(host), std::string(port)};
}

std::vector<std::string> capture_test_chromium_args() {
  std::vector<std::string> args;
#if BRIMO_TEST_HOOKS
  std::string rules;
  for (const auto& t : connect_to()) {
    const std::string address = t.address.find(':') != std::string::npos ? "[" + t.address + "]" : t.address;
    rules += (rules.empty() ? "" : ", ") + std::string("MAP ") + t.host + ":" + t.port + " " + address + ":" +
             t.address_port;
  }
  if (!rules.empty()) args.push_back("--host-resolver-rules=" + rules);
  if (const std::string ca = env_text("BRIMO_TEST_CAPTURE_CA"); !ca.empty())
    if (auto spki = ca_spki_hash(ca)) args.push_back("--ignore-certificate-errors-spki-list=" + *spki);
#endif
  return args;
}

void add_capture_test_ca(boost::asio::ssl::context& tls) {
#if BRIMO_TEST_HOOKS
  if (const std::string ca = env_text("BRIMO_TEST_CAPTURE_CA"); !ca.empty()) {
    boost::system::error_code ec;
    tls.load_verify_file(ca, ec);  // a missing file leaves the system's roots alone
  }
#else
  (void)tls;
#endif
}

}  // namespace brimo::browser
