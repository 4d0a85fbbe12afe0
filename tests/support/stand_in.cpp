#include "support/stand_in.hpp"

#include <stdexcept>

#include "core/http.hpp"

namespace brimo::test {

StandIn::StandIn(const std::string& service, std::vector<std::string> extra) {
  std::vector<std::string> args = {"node", source_path("services/" + service + ".mjs"), "--port", "0"};
  args.insert(args.end(), extra.begin(), extra.end());
  proc_ = std::make_unique<PeerProcess>(std::move(args));
  proc_->wait_for(
      [&](const std::vector<json>& lines) {
        for (const json& l : lines)
          if (l.is_object() && l.contains("port") && l["port"].is_number_integer()) {
            port_ = l["port"].get<int>();
            return true;
          }
        return false;
      },
      std::chrono::seconds(60));
  if (port_ == 0) throw std::runtime_error("the " + service + " stand-in did not start");
}

json StandIn::call(const std::string& method, const std::string& target, const json* body) {
  http::HttpRequest r;
  r.method = method;
  r.url = origin() + target;
  r.timeout = std::chrono::seconds(30);
  if (body) {
    r.body = body->dump();
    r.headers = {{"Content-Type", "application/json"}};
  }
  auto res = http::perform(r);
  if (!res) throw std::runtime_error("stand-in call failed: " + res.error().message);
  return res->body.empty() ? json() : json::parse(res->body, nullptr, false);
}

void StandIn::next(const std::string& method, const std::string& path, json answer) {
  answer["method"] = method;
  answer["path"] = path;
  next(answer);
}

std::vector<json> StandIn::requests_under(const std::string& prefix) {
  std::vector<json> out;
  for (const json& r : requests())
    if (r.value("path", "").starts_with(prefix)) out.push_back(r);
  return out;
}

std::vector<json> StandIn::requests_to(const std::string& path) {
  std::vector<json> out;
  for (const json& r : requests())
    if (r.value("path", "") == path) out.push_back(r);
  return out;
}

}  // namespace brimo::test
