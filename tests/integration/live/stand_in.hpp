#pragma once
// A stand-in service (services/<name>.mjs) as a child process, and its control interface spoken with
// a small HTTP client of the test's own.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <string>

#include "support/peer_process.hpp"

namespace brimo::test {

class StandIn {
 public:
  explicit StandIn(const std::string& service = "live", std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"node", source_path("services/" + service + ".mjs"), "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    proc_ = std::make_unique<PeerProcess>(args);
    proc_->wait_for([&](const std::vector<json>& ls) {
      for (auto& l : ls)
        if (l.is_object() && l.contains("port")) {
          port_ = l["port"].get<int>();
          return true;
        }
      return false;
    });
    if (port_ == 0) throw std::runtime_error("the " + service + " stand-in did not start");
  }
  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  json get(const std::string& target) { return request(boost::beast::http::verb::get, target, ""); }
  json post(const std::string& target, const json& body) {
    return request(boost::beast::http::verb::post, target, body.dump());
  }
  // Requests the service received whose path starts with `prefix` (control calls are not recorded);
  // "url" holds the path with its query as sent.
  std::vector<json> requests(const std::string& prefix = "/") {
    std::vector<json> out;
    for (auto& r : get("/__control/requests"))
      if (r["path"].get<std::string>().starts_with(prefix)) out.push_back(r);
    return out;
  }
  // Scripts the answer to the next request of that method and path (see services/README.md).
  void next(const std::string& method, const std::string& path, json answer) {
    answer["method"] = method;
    answer["path"] = path;
    post("/__control/next", answer);
  }
  void reset() { post("/__control/reset", json::object()); }

 private:
  json request(boost::beast::http::verb verb, const std::string& target, const std::string& body) {
    namespace http = boost::beast::http;
    boost::asio::io_context io;
    boost::beast::tcp_stream s(io);
    s.expires_after(std::chrono::seconds(20));
    s.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(port_)));
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::content_type, "application/json");
    req.body() = body;
    req.prepare_payload();
    http::write(s, req);
    boost::beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(s, buf, res);
    return json::parse(res.body(), nullptr, false);
  }

  std::unique_ptr<PeerProcess> proc_;
  int port_ = 0;
};

}  // namespace brimo::test
