/*
 * Builds the form-encoded query for one page of a search and turns the JSON answer into name and
 * address pairs. The two halves share no state: one only writes text, the other only reads it.
 * Reading is all or nothing, so one malformed result makes the whole answer an error.
 */
#include "audio/sound_search.hpp"

#include "core/strict_json.hpp"

namespace brimo::audio {

namespace {

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes: bytes C3 A9 give
// "%C3%A9", and "a & b" gives "a+%26+b". The loop variable must be unsigned: with a signed char, c
// >> 4 could index kHex below zero.
void form_encode(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
                 c == '-' || c == '.' || c == '_';
    if (plain) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

}  // namespace

std::string search_query(std::string_view name, std::uint32_t page) {
  std::string q = "name=";
  form_encode(q, name);
  q += "&page=" + std::to_string(page);
  return q;
}

std::expected<std::vector<MiSound>, std::string> read_search_answer(std::string_view body,
                                                                    std::string_view origin) {
  auto doc = strict_json::parse(body, {.max_depth = kMaxSearchDepth});
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return std::unexpected(std::string("the answer is not an object"));
  auto results = doc->find("results");
  if (results == doc->end() || !results->is_array())
    return std::unexpected(std::string("\"results\" is not an array"));
  std::vector<MiSound> out;
  out.reserve(results->size());
  for (const auto& item : *results) {
    if (!item.is_object()) return std::unexpected(std::string("a result is not an object"));
    auto name = item.find("name");
    auto sound = item.find("sound");
    if (name == item.end() || !name->is_string())
      return std::unexpected(std::string("a result has no \"name\" text"));
    if (sound == item.end() || !sound->is_string())
      return std::unexpected(std::string("a result has no \"sound\" text"));
    // A text that starts with "http" is kept; any other gets the origin put directly before it,
    // with no slash added between them.
    std::string s = sound->get<std::string>();
    out.push_back({name->get<std::string>(), s.starts_with("http") ? s : std::string(origin) + s});
  }
  return out;
}

}  // namespace brimo::audio
