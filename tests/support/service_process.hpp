#pragma once
// A stand-in service from services/ run as a child process on a free loopback port, with its control
// endpoint (scripted next answers, the requests it received, reset).
#include <sys/types.h>

#include <string>
#include <vector>

#include "core/json.hpp"

namespace brimo::test {

class ServiceProcess {
 public:
  // `script` is the service's .mjs file; waits for its start line.
  explicit ServiceProcess(std::string script);
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Stops the process (the port then refuses connections).
  void stop();

  // POST /__control/next with one entry or an array.
  void next(const json& entry);
  // GET /__control/requests.
  json requests();
  // Only the requests to `path`.
  std::vector<json> requests_to(const std::string& path);
  void reset();
  // POST /__control/<name>.
  json control(const std::string& name, const json& body);

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace brimo::test
