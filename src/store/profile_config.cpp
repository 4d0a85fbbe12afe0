/*
 * Converts a profile configuration between its struct and JSON text, and checks the shape of its
 * parts. Reading sends the parser's events through StrictReader, which builds a document and stops
 * at the first breach of the format; the fields are then moved out of that document, whether it is
 * an object or an array. Reading checks the type and range of the marker alone, so a caller that
 * needs well-formed functions, preferences and style must call validate_profile_config on the
 * result. Failures come back as text in the std::expected.
 */
#include "store/profile_config.hpp"

#include <optional>
#include <set>

#include "core/text.hpp"
#include "core/ui_message.hpp"

namespace brimo {

namespace {

constexpr std::size_t kMaxDepth = 127;  // levels of arrays and objects, the top-level value counting as one

// Builds the document like the library's own reader and, on the way, refuses what the format does not
// allow: nesting deeper than kMaxDepth and a field given twice at the top level.
class StrictReader {
 public:
  // The DOM parser keeps a reference to root and fills it event by event, so root must outlive the
  // reader and is only partly built when parsing stops early.
  explicit StrictReader(json& root) : dom_(root, /*allow_exceptions=*/false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const std::string& s) { return dom_.number_float(v, s); }
  bool string(std::string& v) { return dom_.string(v); }
  bool binary(json::binary_t& v) { return dom_.binary(v); }
  // enter() runs first, so a level that is too deep never reaches the document.
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  // At depth 1 the key belongs to the top-level object. Both spellings of the style field count as
  // one name here, so a text with "gameTextStyle" and "game_text_style" is refused as a duplicate.
  // Repeated keys that are unknown or nested deeper pass, and the later value wins. The document
  // still receives the key as spelled, which is why the reading code looks up both.
  bool key(std::string& k) {
    if (depth_ == 1) {
      std::string field = k == "game_text_style" ? "gameTextStyle" : k;
      if (field == "brimoProfileConfig" || field == "functions" || field == "table_prefs" ||
          field == "gameTextStyle") {
        if (!seen_.insert(field).second) return fail("duplicate field `" + field + "`");
      }
    }
    return dom_.key(k);
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    // The first error is kept; returning false makes the parser stop.
    if (!error_) error_ = e.what();
    return false;
  }

  const std::optional<std::string>& error() const { return error_; }

 private:
  bool enter() {
    // Counts before comparing: the 127th nested level passes and the 128th fails. Each end event
    // takes its level off again, so siblings don't add up.
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded");
    return true;
  }
  bool fail(std::string why) {
    if (!error_) error_ = std::move(why);
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  // Number of objects and arrays open at this point of the text.
  std::size_t depth_ = 0;
  std::set<std::string> seen_;
  std::optional<std::string> error_;
};

// Names the JSON type for error texts; signed and unsigned numbers share one word.
std::string type_word(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean";
    case json::value_t::string: return "string";
    case json::value_t::number_float: return "floating point";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer";
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

// Accepts whole numbers from 0 to 255. 256 gives "integer 256, expected u8" at the end of the
// error, and 1.0 is refused too because it is parsed as floating point.
std::expected<std::uint8_t, std::string> read_marker(const json& v) {
  if (v.is_number_unsigned() && v.get<json::number_unsigned_t>() <= 255)
    return static_cast<std::uint8_t>(v.get<json::number_unsigned_t>());
  // The library parses "-0" as a signed integer, which the unsigned test above misses.
  // is_number_integer() is also true for unsigned values, hence the extra exclusion.
  if (v.is_number_integer() && !v.is_number_unsigned() && v.get<json::number_integer_t>() == 0) return 0;
  return std::unexpected("invalid value for `brimoProfileConfig`: " + type_word(v) + " " + v.dump() +
                         ", expected u8");
}

std::string check_failure(std::string code, std::string fallback, const json& params = json::object()) {
  return ui_message_text(std::move(code), std::move(fallback), params);
}

}  // namespace

ordered_json profile_config_json(const ProfileConfigFile& config) {
  // ordered_json keeps insertion order, so these assignments fix the order of the fields in the
  // text. It is the same order the array form is read in.
  ordered_json out = ordered_json::object();
  out["brimoProfileConfig"] = config.brimo_profile_config;
  out["functions"] = ordered_json(config.functions);
  out["table_prefs"] = ordered_json(config.table_prefs);
  out["gameTextStyle"] = ordered_json(config.game_text_style);
  return out;
}

std::expected<std::string, std::string> write_profile_config_file(const ProfileConfigFile& config) {
  // dump throws when a string is not valid UTF-8; the catch turns that into an error result.
  try {
    return profile_config_json(config).dump(2);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<ProfileConfigFile, std::string> read_profile_config_file(std::string_view text) {
  // The library's reader would skip a byte-order mark; the format has none.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("expected value at line 1 column 1"));
  json root;
  StrictReader reader(root);
  // Strict mode also refuses anything but whitespace after the value. The result is false as well
  // when a callback of the reader returns false.
  bool ok = json::sax_parse(text, &reader, json::input_format_t::json, /*strict=*/true, /*ignore_comments=*/false);
  // The fallback text covers a stop for which the reader recorded no reason.
  if (!ok || reader.error()) return std::unexpected(reader.error().value_or("invalid JSON"));

  ProfileConfigFile out;
  if (root.is_object()) {
    auto marker = root.find("brimoProfileConfig");
    if (marker == root.end()) return std::unexpected(std::string("missing field `brimoProfileConfig`"));
    auto m = read_marker(*marker);
    if (!m) return std::unexpected(m.error());
    out.brimo_profile_config = *m;
    if (auto it = root.find("functions"); it != root.end()) out.functions = std::move(*it);
    if (auto it = root.find("table_prefs"); it != root.end()) out.table_prefs = std::move(*it);
    if (auto it = root.find("gameTextStyle"); it != root.end()) out.game_text_style = std::move(*it);
    // At most one of the two spellings can be present, since the reader refuses both together, so
    // this never overwrites the value taken above.
    if (auto it = root.find("game_text_style"); it != root.end()) out.game_text_style = std::move(*it);
    return out;
  }
  if (root.is_array()) {
    // The record may also come as its fields in order; missing trailing fields are null.
    if (root.empty()) return std::unexpected(std::string("missing field `brimoProfileConfig`"));
    // The array holds marker, functions, table_prefs and style by position, so [1, []] sets just
    // the first two. Unlike unknown keys in the object form, which are ignored, extra elements are
    // an error.
    if (root.size() > 4)
      return std::unexpected("invalid length " + std::to_string(root.size()) + ", expected struct ProfileConfigFile with 4 elements");
    auto m = read_marker(root[0]);
    if (!m) return std::unexpected(m.error());
    out.brimo_profile_config = *m;
    if (root.size() > 1) out.functions = std::move(root[1]);
    if (root.size() > 2) out.table_prefs = std::move(root[2]);
    if (root.size() > 3) out.game_text_style = std::move(root[3]);
    return out;
  }
  return std::unexpected("invalid type: " + type_word(root) + ", expected struct ProfileConfigFile");
}

// Reports the first problem found, checking functions before preferences and style. An empty
// function list is valid, while null is not.
std::expected<void, std::string> validate_profile_config(const ProfileConfigFile& config) {
  if (!config.functions.is_array())
    return std::unexpected(check_failure("rust.storage.invalidFunctionsList",
                                         "The profile configuration is invalid: functions must be a list."));
  std::set<std::string> seen;
  std::size_t index = 0;
  for (const auto& fn : config.functions) {
    // Counted up before the checks, so messages number the functions from 1.
    ++index;
    if (!fn.is_object())
      return std::unexpected(check_failure("rust.storage.invalidFunctionEntry",
                                           "The profile configuration is invalid: function #{index} must be an object.",
                                           json{{"index", index}}));
    auto id = fn.find("id");
    // An id that is absent, not a string or only whitespace ends up empty here and is reported as
    // missing.
    std::string trimmed = id != fn.end() && id->is_string() ? text::trim_unicode(id->get_ref<const std::string&>()) : "";
    if (trimmed.empty())
      return std::unexpected(check_failure("rust.storage.functionIdMissing",
                                           "The profile configuration is invalid: function #{index} has no ID.",
                                           json{{"index", index}}));
    // Compares trimmed ids, so "a" and " a " are duplicates. The configuration itself keeps its
    // ids untrimmed.
    if (!seen.insert(trimmed).second)
      return std::unexpected(check_failure("rust.storage.duplicateFunctionId",
                                           "The profile configuration contains a duplicate function ID: {id}.",
                                           json{{"id", trimmed}}));
  }
  if (!config.table_prefs.is_null() && !config.table_prefs.is_object())
    return std::unexpected(check_failure(
        "rust.storage.invalidTablePreferences",
        "The profile configuration is invalid: table preferences must be an object or null."));
  if (!config.game_text_style.is_null() && !config.game_text_style.is_object())
    return std::unexpected(check_failure(
        "rust.storage.invalidGameTextStyle",
        "The profile configuration is invalid: game text style must be an object or null."));
  return {};
}

}  // namespace brimo
