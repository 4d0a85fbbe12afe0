#include "browser/crash_report_record.hpp"

#include <array>
#include <limits>

namespace brimo::browser {

namespace {

enum class Type { Text, U128, U32, OptI32, OptText, List };
struct FieldSpec {
  const char* key;
  Type type;
};
constexpr std::array<FieldSpec, 15> kFields = {{
    {"id", Type::Text},
    {"timestampMs", Type::U128},
    {"appVersion", Type::Text},
    {"operatingSystem", Type::Text},
    {"browserPid", Type::U32},
    {"processKind", Type::Text},
    {"reasonCode", Type::OptI32},
    {"exitCode", Type::OptI32},
    {"exitCodeHex", Type::OptText},
    {"suspectedApp", Type::OptText},
    {"suspectedModule", Type::OptText},
    {"confidence", Type::Text},
    {"candidateModules", Type::List},
    {"diagnosticLogPath", Type::OptText},
    {"recovery", Type::Text},
}};
constexpr std::size_t kMaxDepth = 128;

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<uint128> parse_u128(std::string_view s) {
  if (!all_digits(s)) return std::nullopt;
  uint128 v = 0;
  constexpr uint128 kMax = ~uint128{0};
  for (char c : s) {
    auto d = static_cast<unsigned>(c - '0');
    if (v > (kMax - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

std::string u128_text(uint128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v > 0) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return s;
}

namespace {

// Reads the record straight from the parser's events: the document is never built as a tree, its
// depth is counted as it opens, and each field's raw number text is checked for its width.
class ReportReader {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  WebviewCrashReport report;
  std::string error;

  bool null() { return scalar(Kind::Null, {}, 0, 0); }
  bool boolean(bool) { return scalar(Kind::Bool, {}, 0, 0); }
  bool number_integer(number_integer_t v) { return scalar(Kind::Int, {}, v, 0); }
  bool number_unsigned(number_unsigned_t v) { return scalar(Kind::Unsigned, {}, 0, v); }
  bool number_float(number_float_t, const string_t& raw) { return scalar(Kind::Float, raw, 0, 0); }
  bool string(string_t& s) { return scalar(Kind::String, s, 0, 0); }
  bool binary(binary_t&) { return fail("binary value"); }

  bool start_object(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(true); }
  bool end_array() { return close(); }
  bool key(string_t& k) {
    if (depth_ != 1) return true;  // inside a value that is skipped
    field_ = -1;
    for (std::size_t i = 0; i < kFields.size(); ++i)
      if (k == kFields[i].key) field_ = static_cast<int>(i);
    if (field_ >= 0) {
      if (seen_[static_cast<std::size_t>(field_)]) return fail("duplicate field `" + k + "`");
      seen_[static_cast<std::size_t>(field_)] = true;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    return fail(e.what());
  }

  // After a successful parse: every required field was given.
  bool finish() {
    if (!error.empty()) return false;
    if (top_is_array_) {
      if (elements_ != kFields.size())
        return fail("invalid length " + std::to_string(elements_) + ", expected 15 elements");
      return true;
    }
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      Type t = kFields[i].type;
      if (!seen_[i] && t != Type::OptI32 && t != Type::OptText)
        return fail(std::string("missing field `") + kFields[i].key + "`");
    }
    return true;
  }

 private:
  enum class Kind { Null, Bool, Int, Unsigned, Float, String };

  bool fail(std::string why) {
    if (error.empty()) error = std::move(why);
    return false;
  }

  bool open(bool array) {
    if (++depth_ > kMaxDepth) return fail("nesting deeper than 128 levels");
    if (depth_ == 1) {
      top_is_array_ = array;
      return true;
    }
    if (depth_ == 2) {
      int f = current_field();
      if (f < 0) return true;  // an unknown key's value, skipped whatever it holds
      if (!array || kFields[static_cast<std::size_t>(f)].type != Type::List) return type_error(f);
      in_list_ = true;
      return true;
    }
    if (in_list_) return fail("invalid type in `candidateModules`, expected a string");
    return true;
  }

  bool close() {
    if (depth_ == 2 && in_list_) {
      in_list_ = false;
      advance();
    } else if (depth_ == 2 && current_field() < 0) {
      advance();
    }
    --depth_;
    return true;
  }

  // The field the next value at depth 1 fills, or -1 for an unknown key.
  int current_field() const {
    if (!top_is_array_) return field_;
    return elements_ < kFields.size() ? static_cast<int>(elements_) : -2;
  }
  void advance() {
    if (top_is_array_) ++elements_;
  }

  bool type_error(int f) {
    if (f == -2) return fail("invalid length, expected 15 elements");
    return fail(std::string("invalid value for `") + kFields[static_cast<std::size_t>(f)].key + "`");
  }

  bool scalar(Kind kind, const std::string& text, std::int64_t i, std::uint64_t u) {
    if (depth_ == 0) return fail("invalid type, expected a crash report");
    if (depth_ >= 2) {
      if (in_list_ && depth_ == 2) {
        if (kind != Kind::String) return fail("invalid type in `candidateModules`, expected a string");
        report.candidate_modules.push_back(text);
      }
      return true;
    }
    int f = current_field();
    advance();
    if (f == -1) return true;
    if (f == -2) return type_error(f);
    WebviewCrashReport& r = report;
    switch (static_cast<std::size_t>(f)) {
      case 0:
        return text_field(kind, text, r.id, f);
      case 1: {
        if (kind == Kind::Unsigned) {
          r.timestamp_ms = u;
          return true;
        }
        // Integers past 64 bits come as floating-point events with their literal text.
        if (kind == Kind::Float) {
          if (auto v = parse_u128(text)) {
            r.timestamp_ms = *v;
            return true;
          }
        }
        return type_error(f);
      }
      case 2:
        return text_field(kind, text, r.app_version, f);
      case 3:
        return text_field(kind, text, r.operating_system, f);
      case 4:
        if (kind != Kind::Unsigned || u > std::numeric_limits<std::uint32_t>::max()) return type_error(f);
        r.browser_pid = static_cast<std::uint32_t>(u);
        return true;
      case 5:
        return text_field(kind, text, r.process_kind, f);
      case 6:
        return i32_field(kind, i, u, r.reason_code, f);
      case 7:
        return i32_field(kind, i, u, r.exit_code, f);
      case 8:
        return opt_text_field(kind, text, r.exit_code_hex, f);
      case 9:
        return opt_text_field(kind, text, r.suspected_app, f);
      case 10:
        return opt_text_field(kind, text, r.suspected_module, f);
      case 11:
        return text_field(kind, text, r.confidence, f);
      case 12:
        return type_error(f);  // a list, never a scalar
      case 13:
        return opt_text_field(kind, text, r.diagnostic_log_path, f);
      case 14:
        return text_field(kind, text, r.recovery, f);
    }
    return type_error(f);
  }

  bool text_field(Kind kind, const std::string& text, std::string& out, int f) {
    if (kind != Kind::String) return type_error(f);
    out = text;
    return true;
  }
  bool opt_text_field(Kind kind, const std::string& text, std::optional<std::string>& out, int f) {
    if (kind == Kind::Null) {
      out.reset();
      return true;
    }
    if (kind != Kind::String) return type_error(f);
    out = text;
    return true;
  }
  bool i32_field(Kind kind, std::int64_t i, std::uint64_t u, std::optional<std::int32_t>& out, int f) {
    if (kind == Kind::Null) {
      out.reset();
      return true;
    }
    if (kind == Kind::Unsigned && u <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      out = static_cast<std::int32_t>(u);
      return true;
    }
    if (kind == Kind::Int && i >= std::numeric_limits<std::int32_t>::min() &&
        i <= std::numeric_limits<std::int32_t>::max()) {
      out = static_cast<std::int32_t>(i);
      return true;
    }
    return type_error(f);
  }

  std::size_t depth_ = 0;
  bool top_is_array_ = false;
  std::size_t elements_ = 0;
  int field_ = -1;
  bool in_list_ = false;
  std::array<bool, 15> seen_{};
};

}  // namespace

std::expected<WebviewCrashReport, std::string> read_crash_report(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF"))
    return std::unexpected(std::string("byte-order mark before the value"));
  ReportReader reader;
  bool ok = json::sax_parse(bytes.begin(), bytes.end(), &reader, json::input_format_t::json, true, false);
  if (!ok || !reader.finish())
    return std::unexpected(reader.error.empty() ? std::string("invalid document") : reader.error);
  return std::move(reader.report);
}

ordered_json crash_report_json(const WebviewCrashReport& r) {
  auto opt = [](const auto& v) -> ordered_json { return v ? ordered_json(*v) : ordered_json(nullptr); };
  ordered_json j = ordered_json::object();
  j["id"] = r.id;
  if (r.timestamp_ms <= std::numeric_limits<std::uint64_t>::max())
    j["timestampMs"] = static_cast<std::uint64_t>(r.timestamp_ms);
  else
    j["timestampMs"] = static_cast<double>(r.timestamp_ms);
  j["appVersion"] = r.app_version;
  j["operatingSystem"] = r.operating_system;
  j["browserPid"] = r.browser_pid;
  j["processKind"] = r.process_kind;
  j["reasonCode"] = opt(r.reason_code);
  j["exitCode"] = opt(r.exit_code);
  j["exitCodeHex"] = opt(r.exit_code_hex);
  j["suspectedApp"] = opt(r.suspected_app);
  j["suspectedModule"] = opt(r.suspected_module);
  j["confidence"] = r.confidence;
  j["candidateModules"] = r.candidate_modules;
  j["diagnosticLogPath"] = opt(r.diagnostic_log_path);
  j["recovery"] = r.recovery;
  return j;
}

std::string crash_report_text(const WebviewCrashReport& r, bool pretty) {
  ordered_json j = crash_report_json(r);
  bool wide = r.timestamp_ms > std::numeric_limits<std::uint64_t>::max();
  if (wide) j["timestampMs"] = 0;  // written below from its exact digits
  std::string text = j.dump(pretty ? 2 : -1, ' ', false, json::error_handler_t::replace);
  if (wide) {
    // The key text cannot occur inside a string value, where its quotes would be escaped.
    std::string key = pretty ? "\"timestampMs\": 0" : "\"timestampMs\":0";
    auto at = text.find(key);
    if (at != std::string::npos) text.replace(at + key.size() - 1, 1, u128_text(r.timestamp_ms));
  }
  return text;
}

}  // namespace brimo::browser
