#include "core/log.hpp"

#include <cstdio>
#include <mutex>
#include <vector>

#include "core/text.hpp"

namespace brimo::log {

namespace {
std::mutex g_write_mutex;

// The masking is four passes over the text, each a left-to-right scan that copies the text and
// replaces what it recognises, then goes on after it. Every scan looks at each byte a bounded number
// of times: outside text (a service's error, a page's address) may be megabytes long, and a
// backtracking matcher recurses once per byte and runs out of stack on such a text.
//
// White space is the ASCII set " \t\n\v\f\r"; letters and digits are ASCII only.

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_key_char(char c) { return is_alpha(c) || c == '_'; }
bool is_word_char(char c) { return is_key_char(c) || (c >= '0' && c <= '9'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `word` (lower case) at s[i..], in any letter case.
bool word_at(std::string_view s, std::size_t i, std::string_view word) {
  if (s.size() - i < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (lower(s[i + k]) != word[k]) return false;
  return true;
}

bool contains_any(std::string_view s, std::initializer_list<std::string_view> words) {
  for (std::size_t i = 0; i < s.size(); ++i)
    for (std::string_view w : words)
      if (word_at(s, i, w)) return true;
  return false;
}

std::size_t skip_spaces(std::string_view s, std::size_t i) {
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

// Addresses: "http(s)://" or "ws(s)://" up to a "?" or "#" keeps its part before it and gets "?***"
// for the rest, which runs to a blank, quote or angle bracket.
std::string mask_queries(std::string_view s) {
  auto ends_address = [](char c) { return is_space(c) || c == '"' || c == '\'' || c == '<' || c == '>'; };
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = 0;
    for (std::string_view scheme : {"https://", "http://", "wss://", "ws://"})
      if (word_at(s, i, scheme)) {
        j = i + scheme.size();
        break;
      }
    if (j == 0) {
      out.push_back(s[i++]);
      continue;
    }
    std::size_t k = j;
    while (k < s.size() && !ends_address(s[k]) && s[k] != '?' && s[k] != '#') ++k;
    if (k == s.size() || (s[k] != '?' && s[k] != '#')) {
      // No query: another scheme inside this stretch would stop at the same byte, so none can match.
      out.append(s.substr(i, k - i));
      i = k;
      continue;
    }
    std::size_t end = k + 1;
    while (end < s.size() && !ends_address(s[end])) ++end;
    out.append(s.substr(i, k - i));
    out.append("?***");
    i = end;
  }
  return out;
}

// "Bearer", white space, then the token's characters.
std::string mask_bearer(std::string_view s) {
  auto token_char = [](char c) {
    return is_alpha(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' ||
           c == '/' || c == '=';
  };
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (!word_at(s, i, "bearer")) {
      out.push_back(s[i++]);
      continue;
    }
    std::size_t k = skip_spaces(s, i + 6);
    std::size_t end = k;
    // Without a blank the token is not scanned: "bearerbearer..." would scan the same run again.
    while (k > i + 6 && end < s.size() && token_char(s[end])) ++end;
    if (end == k) {
      out.push_back(s[i++]);
      continue;
    }
    out.append(s.substr(i, k - i));
    out.append("***");
    i = end;
  }
  return out;
}

// JSON members whose key names a secret and whose value is a string: the value becomes "***".
class JsonFieldMasker {
 public:
  JsonFieldMasker(std::string_view s, bool cut) : s_(s), cut_(cut) {}

  std::string run() {
    std::string out;
    out.reserve(s_.size());
    std::size_t i = 0;
    while (i < s_.size()) {
      std::size_t value = s_[i] == '"' ? value_after_key(i) : 0;
      if (value == 0) {
        out.push_back(s_[i++]);
        continue;
      }
      std::size_t close = closing_quote(value + 1);
      if (close == kNone) {
        out.push_back(s_[i++]);
        continue;
      }
      out.append(s_.substr(i, value - i));
      out.append("\"***\"");
      i = close + 1;
    }
    return out;
  }

 private:
  static constexpr std::size_t kNone = std::string_view::npos;

  // For a key in quotes at `quote` followed by a colon: where its string value opens, else 0.
  std::size_t value_after_key(std::size_t quote) const {
    std::size_t j = quote + 1;
    while (j < s_.size() && is_key_char(s_[j])) ++j;
    if (j == s_.size() || s_[j] != '"') return 0;
    if (!contains_any(s_.substr(quote + 1, j - quote - 1),
                      {"token", "password", "secret", "cookie", "authorization", "apikey", "api_key"}))
      return 0;
    std::size_t k = skip_spaces(s_, j + 1);
    if (k == s_.size() || s_[k] != ':') return 0;
    k = skip_spaces(s_, k + 1);
    if (k == s_.size() || s_[k] != '"') return 0;
    return k;
  }

  // The value's closing quote, for a value whose text starts at `from`; a backslash takes the byte
  // after it along, except a line break. A value that runs to the end of a text cut from a longer one
  // ends there (its quote was cut off); in a whole text it is no string and is kept as it is.
  //
  // A value that fails leaves the scan to try the quotes inside it as keys, and their values may walk
  // the same bytes again. The walk from a byte depends on nothing but the byte, so each byte where a
  // failed walk passed is marked, and a later walk that reaches one fails at once.
  std::size_t closing_quote(std::size_t from) {
    std::size_t q = from;
    bool failed = false;
    for (;;) {
      if (q >= s_.size()) {
        if (cut_) return s_.size();
        failed = true;
        break;
      }
      if (!dead_.empty() && dead_[q]) {
        failed = true;
        break;
      }
      char c = s_[q];
      if (c == '"') return q;
      if (c == '\\') {
        if (q + 1 == s_.size() && cut_) return s_.size();
        if (q + 1 == s_.size() || s_[q + 1] == '\n' || s_[q + 1] == '\r') {
          failed = true;
          break;
        }
        q += 2;
      } else {
        ++q;
      }
    }
    if (failed) {
      if (dead_.empty()) dead_.assign(s_.size() + 1, false);
      for (std::size_t p = from; p < q && !dead_[p]; p += s_[p] == '\\' ? 2 : 1) dead_[p] = true;
    }
    return kNone;
  }

  std::string_view s_;
  bool cut_;
  std::vector<bool> dead_;
};

// key=value and key: value pairs whose key names a secret: the value, up to a blank, "&", quote,
// comma or semicolon, becomes ***. The key is a whole word of letters and "_".
std::string mask_pairs(std::string_view s) {
  auto ends_value = [](char c) { return is_space(c) || c == '&' || c == '"' || c == '\'' || c == ',' || c == ';'; };
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    bool word_start = is_key_char(s[i]) && (i == 0 || !is_word_char(s[i - 1]));
    if (!word_start) {
      out.push_back(s[i++]);
      continue;
    }
    std::size_t j = i;
    while (j < s.size() && is_key_char(s[j])) ++j;
    std::size_t k = skip_spaces(s, j);
    bool pair = contains_any(s.substr(i, j - i), {"token", "password", "secret", "cookie", "authorization", "sig"}) &&
                k < s.size() && (s[k] == '=' || s[k] == ':');
    std::size_t end = pair ? skip_spaces(s, k + 1) : 0;
    std::size_t value = end;
    while (pair && end < s.size() && !ends_value(s[end])) ++end;
    if (!pair || end == value) {
      // The rest of this word starts no key: none of its bytes is a word start.
      out.append(s.substr(i, j - i));
      i = j;
      continue;
    }
    out.append(s.substr(i, value - i));
    out.append("***");
    i = end;
  }
  return out;
}

std::string mask(std::string_view text, bool cut) {
  std::string s = mask_queries(text);
  s = mask_bearer(s);
  s = JsonFieldMasker(s, cut).run();
  return mask_pairs(s);
}

}  // namespace

std::string mask_secrets(std::string_view text) { return mask(text, false); }

std::string mask_secrets_in_prefix(std::string_view text) { return mask(text, true); }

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
