#pragma once
// A stand-in service of services/ (auth, live, content) run as a peer process on a free loopback
// port, with its control endpoint: scripted next answers, the requests it received, reset.
#include <memory>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/peer_process.hpp"

namespace brimo::test {

class StandIn {
 public:
  // `service` names services/<service>.mjs; `extra` are further arguments. Waits for its start line;
  // throws when the service does not start.
  explicit StandIn(const std::string& service = "live", std::vector<std::string> extra = {});

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Ends the process (its port then refuses connections).
  void stop() { proc_.reset(); }

  // A control or service call; the answer's body as JSON (null when empty or not JSON).
  json call(const std::string& method, const std::string& target, const json* body = nullptr);
  json get(const std::string& target) { return call("GET", target); }
  json post(const std::string& target, const json& body) { return call("POST", target, &body); }
  // POST /__control/<name>.
  json control(const std::string& name, const json& body) { return post("/__control/" + name, body); }

  // Scripts the next answers: one entry or an array of entries (see services/README.md).
  void next(const json& entries) { post("/__control/next", entries); }
  // Scripts the answer to the next request of that method and path.
  void next(const std::string& method, const std::string& path, json answer);
  void reset() { post("/__control/reset", json::object()); }

  // Every request the service received, control calls excluded, oldest first.
  json requests() { return get("/__control/requests"); }
  // Those whose path starts with `prefix`; "url" holds the path with its query as sent.
  std::vector<json> requests_under(const std::string& prefix);
  // Those whose path is exactly `path`.
  std::vector<json> requests_to(const std::string& path);

 private:
  std::unique_ptr<PeerProcess> proc_;
  int port_ = 0;
};

}  // namespace brimo::test
