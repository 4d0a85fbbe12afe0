#include "core/log.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/text.hpp"

namespace brimo::log {

namespace {
std::mutex g_write_mutex;

// The masking is four passes, each a left-to-right scan that replaces what it recognises and goes
// on after it; each pass works on what the one before it gave. Every scan looks at each byte a
// bounded number of times: outside text (a service's error, a page's address) may be megabytes
// long, and a backtracking matcher recurses once per byte and runs out of stack on such a text.
//
// The passes run as a pipeline over pieces of the text: each hands on what it has decided and keeps
// only the start of a possible match that more text must settle. A long text is so copied once, into
// the result (once more where a pass must hold a long stretch, such as a JSON string that runs on),
// and each pass works on pieces that stay in the processor's cache.
//
// White space is the ASCII set " \t\n\v\f\r"; letters and digits are ASCII only.

// Byte classes, by table: the scans test every byte of long texts.
enum : unsigned char {
  kSpace = 1,
  kKey = 2,
  kWord = 4,
  kToken = 8,
  kAddressEnd = 16,
  kValueEnd = 32,
  kCandidate = 64
};
constexpr std::array<unsigned char, 256> kClasses = [] {
  std::array<unsigned char, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) t[c] |= kSpace | kAddressEnd | kValueEnd;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kKey | kWord | kToken, t[c + 32] |= kKey | kWord | kToken;
  for (int c = '0'; c <= '9'; ++c) t[c] |= kWord | kToken;
  t['_'] |= kKey | kWord | kToken;
  for (unsigned char c : {'-', '.', '~', '+', '/', '='}) t[c] |= kToken;
  for (unsigned char c : {'"', '\'', '<', '>'}) t[c] |= kAddressEnd;
  for (unsigned char c : {'&', '"', '\'', ',', ';'}) t[c] |= kValueEnd;
  // the first letters of the schemes and of "bearer"
  for (unsigned char c : {'h', 'H', 'w', 'W', 'b', 'B'}) t[c] |= kCandidate;
  return t;
}();
bool is(char c, unsigned char cls) { return (kClasses[static_cast<unsigned char>(c)] & cls) != 0; }
bool is_space(char c) { return is(c, kSpace); }
bool is_key_char(char c) { return is(c, kKey); }
bool is_word_char(char c) { return is(c, kWord); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `word` (lower case) at s[i..], in any letter case.
bool word_at(std::string_view s, std::size_t i, std::string_view word) {
  if (s.size() - i < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (lower(s[i + k]) != word[k]) return false;
  return true;
}

// Whether s[i..], which ends before `word` would, is the start of `word` in any letter case.
bool starts_word(std::string_view s, std::size_t i, std::string_view word) {
  std::size_t n = s.size() - i;
  return n < word.size() && word_at(s, i, word.substr(0, n));
}

// Whether a key names a secret: it holds one of `words` (lower case) in any letter case.
bool contains_any(std::string_view key, std::initializer_list<std::string_view> words) {
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = lower(key[i]);
    for (std::string_view w : words)
      if (w[0] == c && word_at(key, i, w)) return true;
  }
  return false;
}

std::size_t skip_spaces(std::string_view s, std::size_t i) {
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

// Where a pass's text goes: the next pass, or the result.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void feed(std::string_view piece) = 0;
  virtual void finish() = 0;
};

class Result : public Sink {
 public:
  explicit Result(std::size_t expected) { text.reserve(expected); }
  void feed(std::string_view piece) override { text.append(piece); }
  void finish() override {}
  std::string text;
};

// Pieces of 16 KiB keep the four passes' share of the text in the processor's cache.
constexpr std::size_t kPiece = 16 * 1024;

// One scan of a pass over the text it holds so far (`last`: the text ends there). It hands the
// decided text, masks made, on to the next pass in pieces and answers how much of `s` that was; the
// rest is the start of a possible match that needs more text.
class Scan {
 public:
  Scan(std::string_view s, bool last, std::string& buffer, Sink& next)
      : s(s), last(last), buffer_(buffer), next_(next) {}
  // Whether a step that reached `pos` must wait for more text.
  bool short_at(std::size_t pos) const { return pos >= s.size() && !last; }
  void replace(std::size_t from, std::size_t to, std::string_view with) {
    put(s.substr(copied_, from - copied_));
    put(with);
    copied_ = to;
  }
  // Hands on everything before `pos` and answers it as the decided length.
  std::size_t decided(std::size_t pos) {
    if (pos > copied_) put(s.substr(copied_, pos - copied_));
    copied_ = std::max(copied_, pos);
    flush();
    return copied_;
  }

  const std::string_view s;
  const bool last;

 private:
  // Small parts are gathered, so that the next pass scans pieces, not every few bytes between masks.
  void put(std::string_view part) {
    if (buffer_.size() + part.size() <= kPiece) {
      buffer_.append(part);
      return;
    }
    flush();
    for (std::size_t at = 0; at < part.size(); at += kPiece) next_.feed(part.substr(at, kPiece));
  }
  void flush() {
    if (buffer_.empty()) return;
    next_.feed(buffer_);
    buffer_.clear();
  }

  std::string& buffer_;
  Sink& next_;
  std::size_t copied_ = 0;
};

constexpr std::string_view kMask = "***", kQueryMask = "?***", kStringMask = "\"***\"";

// Addresses: "http(s)://" or "ws(s)://" up to a "?" or "#" keeps its part before it and gets "?***"
// for the rest, which runs to a blank, quote or angle bracket.
std::size_t mask_queries(Scan& scan, std::optional<char>) {
  auto ends_address = [](char c) { return is(c, kAddressEnd); };
  std::string_view s = scan.s;
  std::size_t i = 0;
  while (i < s.size()) {
    char c = lower(s[i]);
    if (c != 'h' && c != 'w') {
      while (++i < s.size() && !is(s[i], kCandidate)) {
      }
      continue;
    }
    std::size_t j = 0;
    for (std::string_view scheme : {"https://", "http://", "wss://", "ws://"}) {
      if (!scan.last && starts_word(s, i, scheme)) return scan.decided(i);
      if (word_at(s, i, scheme)) {
        j = i + scheme.size();
        break;
      }
    }
    if (j == 0) {
      ++i;
      continue;
    }
    std::size_t k = j;
    while (k < s.size() && !ends_address(s[k]) && s[k] != '?' && s[k] != '#') ++k;
    if (scan.short_at(k)) return scan.decided(i);
    if (k == s.size() || (s[k] != '?' && s[k] != '#')) {
      // No query: another scheme inside this stretch would stop at the same byte, so none can match.
      i = k;
      continue;
    }
    std::size_t end = k + 1;
    while (end < s.size() && !ends_address(s[end])) ++end;
    if (scan.short_at(end)) return scan.decided(i);
    scan.replace(k, end, kQueryMask);
    i = end;
  }
  return scan.decided(s.size());
}

// "Bearer", white space, then the token's characters.
std::size_t mask_bearer(Scan& scan, std::optional<char>) {
  auto token_char = [](char c) { return is(c, kToken); };
  std::string_view s = scan.s;
  std::size_t i = 0;
  while (i < s.size()) {
    if (lower(s[i]) != 'b') {
      while (++i < s.size() && !is(s[i], kCandidate)) {
      }
      continue;
    }
    if (!scan.last && starts_word(s, i, "bearer")) return scan.decided(i);
    if (!word_at(s, i, "bearer")) {
      ++i;
      continue;
    }
    std::size_t k = skip_spaces(s, i + 6);
    if (scan.short_at(k)) return scan.decided(i);
    std::size_t end = k;
    // Without a blank the token is not scanned: "bearerbearer..." would scan the same run again.
    while (k > i + 6 && end < s.size() && token_char(s[end])) ++end;
    if (k > i + 6 && scan.short_at(end)) return scan.decided(i);
    if (end == k) {
      ++i;
      continue;
    }
    scan.replace(k, end, kMask);
    i = end;
  }
  return scan.decided(s.size());
}

// JSON members whose key names a secret and whose value is a string: the value becomes "***". In a
// text cut from a longer one (`cut`), a value that runs to the end is masked to the end.
class JsonFields {
 public:
  explicit JsonFields(bool cut) : cut_(cut) {}

  std::size_t operator()(Scan& scan, std::optional<char>) {
    std::string_view s = scan.s;
    dead_.clear();
    // A scan that waited inside a value left the text from its key on; the walk goes on from there.
    std::optional<Waiting> waiting = std::exchange(waiting_, std::nullopt);
    std::size_t i = 0;
    while (i < s.size()) {
      const char* quote = static_cast<const char*>(std::memchr(s.data() + i, '"', s.size() - i));
      if (!quote) break;
      i = static_cast<std::size_t>(quote - s.data());
      std::size_t value = waiting && i == 0 ? waiting->value : value_after_key(scan, i);
      if (value == kShort) return scan.decided(i);
      std::size_t walk = waiting && i == 0 ? waiting->walked : value + 1;
      std::size_t close = value == kNone ? kNone : closing_quote(scan, value + 1, walk);
      if (close == kShort) {
        waiting_ = Waiting{value - i, walked_ - i};
        return scan.decided(i);
      }
      if (close == kNone) {
        ++i;
        continue;
      }
      scan.replace(value, std::min(close + 1, s.size()), kStringMask);
      i = close + 1;
    }
    return scan.decided(s.size());
  }

 private:
  static constexpr std::size_t kNone = std::string_view::npos;
  static constexpr std::size_t kShort = kNone - 1;

  // For a key in quotes at `quote` followed by a colon: where its string value opens.
  static std::size_t value_after_key(const Scan& scan, std::size_t quote) {
    std::string_view s = scan.s;
    std::size_t j = quote + 1;
    while (j < s.size() && is_key_char(s[j])) ++j;
    if (scan.short_at(j)) return kShort;
    if (j == s.size() || s[j] != '"') return kNone;
    std::size_t k = skip_spaces(s, j + 1);
    if (scan.short_at(k)) return kShort;
    if (k == s.size() || s[k] != ':') return kNone;
    k = skip_spaces(s, k + 1);
    if (scan.short_at(k)) return kShort;
    if (k == s.size() || s[k] != '"') return kNone;
    if (!contains_any(s.substr(quote + 1, j - quote - 1),
                      {"token", "password", "secret", "cookie", "authorization", "apikey", "api_key"}))
      return kNone;
    return k;
  }

  // The value's closing quote, for a value whose text starts at `from` and was walked up to
  // `walked` already; a backslash takes the byte after it along, except a line break. A value that
  // runs to the end of a whole text is no string and is kept as it is.
  //
  // A value that fails leaves the scan to try the quotes inside it as keys, and their values may walk
  // the same bytes again. The walk from a byte depends on nothing but the byte, so each byte where a
  // failed walk passed is marked, and a later walk that reaches one fails at once.
  std::size_t closing_quote(const Scan& scan, std::size_t from, std::size_t walked) {
    std::string_view s = scan.s;
    std::size_t q = walked;
    for (;;) {
      if (q >= s.size()) {
        walked_ = q;
        if (!scan.last) return kShort;
        if (cut_) return s.size();
        break;
      }
      if (!dead_.empty() && dead_[q]) break;
      char c = s[q];
      if (c == '"') return q;
      if (c != '\\') {
        ++q;
        continue;
      }
      if (q + 1 == s.size()) {
        walked_ = q;
        if (!scan.last) return kShort;
        if (cut_) return s.size();
        break;
      }
      if (s[q + 1] == '\n' || s[q + 1] == '\r') break;
      q += 2;
    }
    if (dead_.empty()) dead_.assign(s.size() + 1, false);
    for (std::size_t p = from; p < q && !dead_[p]; p += s[p] == '\\' ? 2 : 1) dead_[p] = true;
    return kNone;
  }

  // Where the value of the key at the start of the held text opens, and how far its walk went.
  struct Waiting {
    std::size_t value, walked;
  };

  bool cut_;
  std::vector<bool> dead_;
  std::size_t walked_ = 0;
  std::optional<Waiting> waiting_;
};

// key=value and key: value pairs whose key names a secret: the value, up to a blank, "&", quote,
// comma or semicolon, becomes ***. The key is a whole word of letters and "_"; `before` is the byte
// before the scanned text, if any.
std::size_t mask_pairs(Scan& scan, std::optional<char> before) {
  auto ends_value = [](char c) { return is(c, kValueEnd); };
  std::string_view s = scan.s;
  std::size_t i = 0;
  while (i < s.size()) {
    if (!is_key_char(s[i])) {
      ++i;
      continue;
    }
    std::optional<char> prev = i == 0 ? before : std::optional<char>(s[i - 1]);
    if (prev && is_word_char(*prev)) {
      // Inside a word: no byte of it starts a key.
      while (++i < s.size() && is_word_char(s[i])) {
      }
      continue;
    }
    std::size_t j = i;
    while (j < s.size() && is_key_char(s[j])) ++j;
    std::size_t k = skip_spaces(s, j);
    if (scan.short_at(k)) return scan.decided(i);
    bool pair =
        k < s.size() && (s[k] == '=' || s[k] == ':') &&
        contains_any(s.substr(i, j - i), {"token", "password", "secret", "cookie", "authorization", "sig"});
    std::size_t value = pair ? skip_spaces(s, k + 1) : 0;
    if (pair && scan.short_at(value)) return scan.decided(i);
    std::size_t end = value;
    while (pair && end < s.size() && !ends_value(s[end])) ++end;
    if (pair && scan.short_at(end)) return scan.decided(i);
    if (!pair || end == value) {
      // The rest of this word starts no key: none of its bytes is a word start.
      i = j;
      continue;
    }
    scan.replace(value, end, kMask);
    i = end;
  }
  return scan.decided(s.size());
}

// One pass in the pipeline. What it cannot decide yet waits for more text; it is scanned again only
// once it has at least doubled, so a long wait (a JSON value of a megabyte) costs linear time.
template <class Pass>
class Stage : public Sink {
 public:
  // `expected`: about how long the whole text is.
  Stage(Pass pass, Sink& next, std::size_t expected)
      : pass_(std::move(pass)), next_(next), expected_(expected) {}

  void feed(std::string_view piece) override {
    if (piece.empty()) return;
    if (held_.empty()) {
      std::size_t done = run(piece, false);
      held_.assign(piece.substr(done));
      waited_at_ = held_.size();
      return;
    }
    // A wait that outgrows a piece may last to the end: room for the whole text at once, instead of
    // growing (and copying) step by step.
    if (held_.size() + piece.size() > held_.capacity() && held_.capacity() < expected_)
      held_.reserve(std::max(expected_, held_.size() + piece.size()));
    held_.append(piece);
    if (held_.size() >= 2 * waited_at_) settle(false);
  }
  void finish() override {
    settle(true);
    next_.finish();
  }

 private:
  std::size_t run(std::string_view s, bool last) {
    Scan scan(s, last, out_, next_);
    std::size_t done = pass_(scan, before_);
    if (done > 0) before_ = s[done - 1];
    return done;
  }
  void settle(bool last) {
    std::size_t done = run(held_, last);
    held_.erase(0, done);
    waited_at_ = held_.size();
  }

  Pass pass_;
  Sink& next_;
  std::size_t expected_;
  std::string held_;  // what waits for more text
  std::string out_;   // decided text gathered for the next pass
  std::size_t waited_at_ = 0;
  std::optional<char> before_;
};

std::string mask(std::string_view text, bool cut, std::size_t piece) {
  Result result(text.size());
  Stage pairs(mask_pairs, result, text.size());
  Stage fields(JsonFields(cut), pairs, text.size());
  Stage bearer(mask_bearer, fields, text.size());
  Stage queries(mask_queries, bearer, text.size());
  for (std::size_t at = 0; at < text.size(); at += piece) queries.feed(text.substr(at, piece));
  queries.finish();
  return std::move(result.text);
}

}  // namespace

std::string mask_secrets(std::string_view text) { return mask(text, false, kPiece); }

std::string mask_secrets_in_prefix(std::string_view text) { return mask(text, true, kPiece); }

namespace log_detail {
std::string mask_in_pieces(std::string_view text, std::size_t piece, bool cut) {
  return mask(text, cut, std::max<std::size_t>(piece, 1));
}
}  // namespace log_detail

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
