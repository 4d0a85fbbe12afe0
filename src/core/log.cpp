#include "core/log.hpp"

#include <cstdio>
#include <mutex>
#include <regex>

#include "core/text.hpp"

namespace brimo::log {

namespace {
std::mutex g_write_mutex;

const std::regex& url_query_re() {
  // scheme://anything-up-to-? then the query/fragment until a blank or quote
  static const std::regex re(R"(((?:https?|wss?)://[^\s"'?#<>]*)[?#][^\s"'<>]*)", std::regex::icase);
  return re;
}
const std::regex& bearer_re() {
  static const std::regex re(R"((bearer\s+)[A-Za-z0-9\-._~+/=]+)", std::regex::icase);
  return re;
}
const std::regex& json_field_re() {
  static const std::regex re(
      R"re(("[A-Za-z_]*(?:token|password|secret|cookie|authorization|apikey|api_key)[A-Za-z_]*"\s*:\s*)"(?:[^"\\]|\\.)*")re",
      std::regex::icase);
  return re;
}
const std::regex& kv_re() {
  static const std::regex re(
      R"re(\b([A-Za-z_]*(?:token|password|secret|cookie|authorization|sig)[A-Za-z_]*\s*[=:]\s*)([^\s&"',;]+))re",
      std::regex::icase);
  return re;
}
}  // namespace

std::string mask_secrets(std::string_view text) {
  std::string s(text);
  s = std::regex_replace(s, url_query_re(), "$1?***");
  s = std::regex_replace(s, bearer_re(), "$1***");
  s = std::regex_replace(s, json_field_re(), "$1\"***\"");
  s = std::regex_replace(s, kv_re(), "$1***");
  return s;
}

static void write_to(FILE* f, std::string_view text) {
  std::string l = text::blank_controls(mask_secrets(text));
  l.push_back('\n');
  std::lock_guard lock(g_write_mutex);
  std::fwrite(l.data(), 1, l.size(), f);
  std::fflush(f);
}

void line(std::string_view text) { write_to(stderr, text); }
void out_line(std::string_view text) { write_to(stdout, text); }

}  // namespace brimo::log
