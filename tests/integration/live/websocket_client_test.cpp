// The WebSocket client over TLS: the system's roots (here a test CA through SSL_CERT_FILE), the
// certificate's host name, and an untrusted certificate refused.
#include "core/websocket.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "support/peer_process.hpp"
#include "support/test_app.hpp"

namespace brimo {
namespace {

int sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

struct Outcome {
  bool ok = false;
  std::string text;  // the first message, or the error
};

Outcome open_and_read(const std::string& url) {
  std::promise<Outcome> p;
  runtime::spawn(
      [&]() -> runtime::awaitable<void> {
        websocket::ClientOptions o;
        o.connect_timeout = std::chrono::seconds(20);
        auto c = co_await websocket::Client::connect(url, o);
        if (!c) {
          p.set_value({false, c.error()});
          co_return;
        }
        auto m = co_await (*c)->read();
        (*c)->drop();
        p.set_value(m ? Outcome{true, m->payload} : Outcome{false, m.error()});
      }(),
      "tls client under test");
  return p.get_future().get();
}

TEST(WebSocketClient, VerifiesTheCertificateChainAndHostName) {
  test::TempDir dir;
  const std::string d = dir.path().string();
  // A test CA, a server certificate it signs for "localhost", and a self-signed one nobody trusts.
  ASSERT_EQ(sh("cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=TestCA "
                           "-keyout ca.key -out ca.pem -addext basicConstraints=critical,CA:TRUE"), 0);
  ASSERT_EQ(sh("cd " + d + " && openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout srv.key -out srv.csr && "
                           "printf 'subjectAltName=DNS:localhost\\n' > ext && "
                           "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
                           "-extfile ext -out srv.pem"), 0);
  ASSERT_EQ(sh("cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
                           "-addext subjectAltName=DNS:localhost -keyout self.key -out self.pem"), 0);
  setenv("SSL_CERT_FILE", (d + "/ca.pem").c_str(), 1);

  auto start = [&](const std::string& name) {
    auto p = std::make_unique<test::PeerProcess>(std::vector<std::string>{
        "node", test::source_path("tests/integration/live/wss_server.mjs"), d + "/" + name + ".key",
        d + "/" + name + ".pem"});
    int port = 0;
    p->wait_for([&](const std::vector<json>& ls) {
      for (auto& l : ls)
        if (l.contains("port")) port = l["port"].get<int>();
      return port != 0;
    });
    return std::pair{std::move(p), std::to_string(port)};
  };
  auto [signed_srv, signed_port] = start("srv");
  auto [self_srv, self_port] = start("self");
  ASSERT_NE(signed_port, "0");
  ASSERT_NE(self_port, "0");

  struct Case {
    std::string name;
    std::string url;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"trusted chain, matching name", "wss://localhost:" + signed_port + "/events?token=t", true},
      {"trusted chain, name not in the certificate", "wss://127.0.0.1:" + signed_port + "/events?token=t", false},
      {"untrusted self-signed certificate", "wss://localhost:" + self_port + "/events?token=t", false},
      {"plain text to a TLS port", "ws://localhost:" + signed_port + "/events?token=t", false},
  };
  for (const auto& c : cases) {
    auto o = open_and_read(c.url);
    EXPECT_EQ(o.ok, c.ok) << c.name << ": " << o.text;
    if (c.ok) {
      EXPECT_EQ(o.text, R"({"kind":"status","data":{"tls":true}})") << c.name;
    }
    EXPECT_EQ(o.text.find("token=t"), std::string::npos) << "an error repeated the address: " << o.text;
  }
}

TEST(WebSocketClient, AddressParts) {
  struct Case {
    std::string url;
    bool ok;
    bool tls;
    std::string host, port, host_header, target;
  };
  const std::vector<Case> cases = {
      {"ws://127.0.0.1:8080/events?token=a.b", true, false, "127.0.0.1", "8080", "127.0.0.1:8080", "/events?token=a.b"},
      {"wss://Live.Example/events?token=x", true, true, "live.example", "443", "Live.Example", "/events?token=x"},
      {"ws://[::1]:9/x", true, false, "::1", "9", "[::1]:9", "/x"},
      {"ws://host", true, false, "host", "80", "host", "/"},
      {"https://live.example/events", false, false, "", "", "", ""},
      {"ws://user:pw@live.example/", false, false, "", "", "", ""},
      {"ws:///nohost", false, false, "", "", "", ""},
      {"ws://live.example/events?token=a b", false, false, "", "", "", ""},
  };
  for (const auto& c : cases) {
    auto a = websocket::parse_address(c.url);
    ASSERT_EQ(a.has_value(), c.ok) << c.url;
    if (!c.ok) {
      EXPECT_EQ(a.error().find("token"), std::string::npos) << a.error();
      continue;
    }
    EXPECT_EQ(a->tls, c.tls) << c.url;
    EXPECT_EQ(a->host, c.host) << c.url;
    EXPECT_EQ(a->port, c.port) << c.url;
    EXPECT_EQ(a->host_header, c.host_header) << c.url;
    EXPECT_EQ(a->target, c.target) << c.url;
  }
}

}  // namespace
}  // namespace brimo
