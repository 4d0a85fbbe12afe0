#pragma once
// Certificates made at test time with the openssl command, in a folder of the test's own: a CA, and
// server certificates that a CA signs for a list of host names.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brimo::test {

struct TestCertificate {
  std::string key;   // PEM file paths
  std::string cert;
};

// A self-signed CA: <dir>/<name>.key and <dir>/<name>.pem.
std::optional<TestCertificate> make_test_ca(const std::filesystem::path& dir, const std::string& name);
// A server certificate for `hosts` (subject alternative names), signed by `ca`.
std::optional<TestCertificate> issue_test_certificate(const std::filesystem::path& dir, const std::string& name,
                                                      const TestCertificate& ca, const std::vector<std::string>& hosts);

}  // namespace brimo::test
