#include "support/service_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "core/http.hpp"

namespace brimo::test {

ServiceProcess::ServiceProcess(std::string script) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // fork + exec rather than posix_spawn: the child must die with the test process, even when a
  // test crashes or a static service is never destroyed.
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(out[1], 1);
    const char* argv[] = {"node", script.c_str(), nullptr};
    ::execvp("node", const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 500) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  json start = json::parse(line.substr(0, line.find('\n')), nullptr, false);
  if (start.is_discarded() || !start.contains("port")) {
    stop();
    throw std::runtime_error("service " + script + " did not print its start line");
  }
  port_ = start["port"].get<int>();
}

ServiceProcess::~ServiceProcess() { stop(); }

void ServiceProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

namespace {
json call(const std::string& origin, const std::string& method, const std::string& path, const json* body) {
  http::HttpRequest r;
  r.method = method;
  r.url = origin + path;
  r.timeout = std::chrono::seconds(30);
  if (body) {
    r.body = body->dump();
    r.headers = {{"Content-Type", "application/json"}};
  }
  auto res = http::perform(r);
  if (!res) throw std::runtime_error("control call failed: " + res.error().message);
  return json::parse(res->body, nullptr, false);
}
}  // namespace

void ServiceProcess::next(const json& entry) { call(origin(), "POST", "/__control/next", &entry); }
json ServiceProcess::requests() { return call(origin(), "GET", "/__control/requests", nullptr); }
std::vector<json> ServiceProcess::requests_to(const std::string& path) {
  std::vector<json> out;
  for (auto& r : requests())
    if (r.value("path", "") == path) out.push_back(r);
  return out;
}
void ServiceProcess::reset() {
  json empty = json::object();
  call(origin(), "POST", "/__control/reset", &empty);
}
json ServiceProcess::control(const std::string& name, const json& body) {
  return call(origin(), "POST", "/__control/" + name, &body);
}

}  // namespace brimo::test
