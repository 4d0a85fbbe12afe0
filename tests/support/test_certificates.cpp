#include "support/test_certificates.hpp"

#include <cstdlib>
#include <fstream>

namespace brimo::test {

namespace {

// EC keys: quick to make, and every TLS peer of the tests speaks them.
constexpr const char* kNewKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

std::string shell_quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

}  // namespace

std::optional<TestCertificate> make_test_ca(const std::filesystem::path& dir, const std::string& name) {
  TestCertificate c{(dir / (name + ".key")).string(), (dir / (name + ".pem")).string()};
  if (!run("openssl req -x509 " + std::string(kNewKey) + " -days 2 -subj '/CN=" + name + "' -keyout " + shell_quoted(c.key) +
           " -out " + shell_quoted(c.cert) + " -addext basicConstraints=critical,CA:TRUE" +
           " -addext keyUsage=critical,keyCertSign,cRLSign"))
    return std::nullopt;
  return c;
}

std::optional<TestCertificate> issue_test_certificate(const std::filesystem::path& dir, const std::string& name,
                                                      const TestCertificate& ca, const std::vector<std::string>& hosts) {
  TestCertificate c{(dir / (name + ".key")).string(), (dir / (name + ".pem")).string()};
  auto csr = dir / (name + ".csr");
  auto ext = dir / (name + ".ext");
  {
    std::ofstream out(ext);
    out << "subjectAltName=";
    for (std::size_t i = 0; i < hosts.size(); ++i) out << (i ? "," : "") << "DNS:" << hosts[i];
    out << "\nextendedKeyUsage=serverAuth\n";
  }
  std::string subject = hosts.empty() ? name : hosts.front();
  if (!run("openssl req " + std::string(kNewKey) + " -subj '/CN=" + subject + "' -keyout " + shell_quoted(c.key) + " -out " +
           shell_quoted(csr)))
    return std::nullopt;
  if (!run("openssl x509 -req -in " + shell_quoted(csr) + " -CA " + shell_quoted(ca.cert) + " -CAkey " + shell_quoted(ca.key) +
           " -CAcreateserial -CAserial " + shell_quoted(dir / (name + ".srl")) + " -days 2 -extfile " + shell_quoted(ext) +
           " -out " + shell_quoted(c.cert)))
    return std::nullopt;
  return c;
}

}  // namespace brimo::test
