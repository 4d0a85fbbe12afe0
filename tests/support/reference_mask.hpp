#pragma once
// The secret masking as it was first written, with four regular-expression passes. It recurses once
// per byte, so it serves only as the reference on short texts (a few thousand bytes): the linear
// scanner of log::mask_secrets must give the same text. Shared by the unit test and the fuzz target.
#include <regex>
#include <string>

namespace brimo::test {

inline std::string reference_mask(const std::string& text) {
  static const std::regex url(R"(((?:https?|wss?)://[^\s"'?#<>]*)[?#][^\s"'<>]*)", std::regex::icase);
  static const std::regex bearer(R"((bearer\s+)[A-Za-z0-9\-._~+/=]+)", std::regex::icase);
  static const std::regex field(
      R"re(("[A-Za-z_]*(?:token|password|secret|cookie|authorization|apikey|api_key)[A-Za-z_]*"\s*:\s*)"(?:[^"\\]|\\.)*")re",
      std::regex::icase);
  static const std::regex pair(
      R"re(\b([A-Za-z_]*(?:token|password|secret|cookie|authorization|sig)[A-Za-z_]*\s*[=:]\s*)([^\s&"',;]+))re",
      std::regex::icase);
  std::string s = std::regex_replace(text, url, "$1?***");
  s = std::regex_replace(s, bearer, "$1***");
  s = std::regex_replace(s, field, "$1\"***\"");
  return std::regex_replace(s, pair, "$1***");
}

}  // namespace brimo::test
