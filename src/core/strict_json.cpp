/*
 * Parses text into an ordered_json through the library's SAX events, so that repeated members and
 * deep nesting are refused while reading. Each event either places a value in the innermost open
 * container or opens or closes one. An event that answers false stops the parser, and parse then
 * returns the recorded error.
 */
#include "core/strict_json.hpp"

#include <vector>

namespace brimo::strict_json {

namespace {

class Builder : public nlohmann::json_sax<ordered_json> {
 public:
  explicit Builder(const Options& o) : opts_(o) {}

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(std::move(v)); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(ordered_json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(ordered_json::array()); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    ordered_json& obj = *stack_.back();
    // Checked before the value is read. When duplicates are allowed the last value wins:
    // {"a":1,"a":2} gives a = 2.
    if (!opts_.allow_duplicate_members && obj.contains(k)) return fail("member \"" + k + "\" given twice");
    pending_key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    return fail(ex.what());
  }

  ordered_json result;
  std::string error;

 private:
  bool fail(std::string why) {
    // Keeps the first reason given.
    if (error.empty()) error = std::move(why);
    return false;
  }
  // Places a value into the innermost container (or as the result) and answers where it went.
  ordered_json* place(ordered_json v) {
    if (stack_.empty()) {
      result = std::move(v);
      return &result;
    }
    ordered_json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    // pending_key_ is used up here, before a nested object can overwrite it with its own keys.
    auto& slot = top[pending_key_];
    slot = std::move(v);
    return &slot;
  }
  bool put(ordered_json v) {
    place(std::move(v));
    return true;
  }
  bool open(ordered_json container) {
    // Tested before the push: with max_depth 2, [[1]] passes and [[[1]]] fails. Scalars add no
    // depth.
    if (stack_.size() >= opts_.max_depth) return fail("nesting deeper than " + std::to_string(opts_.max_depth));
    stack_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  const Options& opts_;
  // Open containers, outermost first, as pointers into result. They stay valid because only the
  // innermost one grows, and by then its own children are closed and off the stack.
  std::vector<ordered_json*> stack_;
  std::string pending_key_;
};

}  // namespace

std::expected<ordered_json, std::string> parse(std::string_view text, const Options& options) {
  // Refused here because the library would skip the mark silently.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("byte-order mark before the JSON value"));
  Builder b(options);
  bool ok = false;
  try {
    // strict: nothing but white space may follow the value.
    ok = ordered_json::sax_parse(text.begin(), text.end(), &b, nlohmann::json::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!ok) return std::unexpected(b.error.empty() ? std::string("invalid JSON") : b.error);
  return std::move(b.result);
}

}  // namespace brimo::strict_json
