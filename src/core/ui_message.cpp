#include "core/ui_message.hpp"

#include <cstdio>
#include <mutex>

#include "core/log.hpp"
#include "core/text.hpp"

namespace brimo {

namespace {
// Code points of a cause that reach its standard-error line.
constexpr std::size_t kCauseLimit = 2000;
std::atomic<std::uint64_t> g_counter{1};
std::mutex g_hook_mutex;
ui_message_detail::Clock g_clock;
ui_message_detail::Sink g_sink;

std::chrono::system_clock::time_point now() {
  std::lock_guard lock(g_hook_mutex);
  return g_clock ? g_clock() : std::chrono::system_clock::now();
}

void write_line(std::string_view line) {
  ui_message_detail::Sink sink;
  {
    std::lock_guard lock(g_hook_mutex);
    sink = g_sink;
  }
  if (sink) {
    sink(line);
    return;
  }
  std::string l(line);
  l.push_back('\n');
  std::fwrite(l.data(), 1, l.size(), stderr);  // one write per line: concurrent lines stay whole
  std::fflush(stderr);
}
}  // namespace

namespace ui_message_detail {
void set_clock(Clock clock) {
  std::lock_guard lock(g_hook_mutex);
  g_clock = std::move(clock);
}
void set_sink(Sink sink) {
  std::lock_guard lock(g_hook_mutex);
  g_sink = std::move(sink);
}
void reset_hooks() {
  std::lock_guard lock(g_hook_mutex);
  g_clock = nullptr;
  g_sink = nullptr;
}
std::string make_debug_id(std::chrono::system_clock::time_point t, std::uint64_t counter) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  std::uint64_t ums = ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  return "RUST-" + text::to_hex(ums) + "-" + text::to_hex(counter);
}
}  // namespace ui_message_detail

json sanitize_message_params(const json& params) {
  json out = json::object();
  if (!params.is_object()) return out;
  int considered = 0;
  // nlohmann::json keeps object keys in std::map order, i.e. ascending byte order.
  for (auto it = params.begin(); it != params.end() && considered < 32; ++it, ++considered) {
    const std::string& key = it.key();
    if (key.size() > 64) continue;
    const json& v = it.value();
    if (v.is_null() || v.is_boolean() || v.is_number()) {
      out[key] = v;
    } else if (v.is_string()) {
      out[key] = std::string(text::utf8_prefix(v.get_ref<const std::string&>(), 500));
    }
  }
  return out;
}

bool is_valid_message_code(std::string_view code) {
  if (code.empty() || code.size() > 120) return false;
  for (char ch : code) {
    auto c = static_cast<unsigned char>(ch);
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

UiMessage new_ui_message(std::string code, std::string fallback, const json& params) {
  return UiMessage{std::move(code), sanitize_message_params(params), std::move(fallback), std::nullopt};
}

std::string encode_ui_message(const UiMessage& m) {
  try {
    ordered_json rec = ordered_json::object();
    rec["kind"] = kUiMessageKind;
    rec["schemaVersion"] = 1;
    rec["code"] = m.code;
    rec["params"] = ordered_json::parse(m.params.dump());
    rec["fallback"] = m.fallback;
    if (m.debug_id) rec["debugId"] = *m.debug_id;
    // strict: invalid UTF-8 throws and falls back to the fixed record
    return std::string(kUiMessagePrefix) + rec.dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (...) {
    return std::string(kUiMessagePrefix) + std::string(kFallbackRecordJson);
  }
}

std::string ui_message_text(std::string code, std::string fallback, const json& params) {
  return encode_ui_message(new_ui_message(std::move(code), std::move(fallback), params));
}

std::string render_cause(std::string_view text) { return std::string(text); }
std::string render_cause(const std::error_code& ec) { return ec.message(); }
std::string render_cause(const std::exception& e) { return e.what(); }

std::string ui_error_text(std::string code, std::string fallback, const json& params, std::string_view cause) {
  UiMessage m{std::move(code), sanitize_message_params(params), std::move(fallback), std::nullopt};
  auto t = now();
  std::uint64_t n = g_counter.fetch_add(1, std::memory_order_seq_cst);
  m.debug_id = ui_message_detail::make_debug_id(t, n);
  // Cut first: a cause can be a service's whole answer. A secret that the cut splits is still masked,
  // and the masks may lengthen the text, so it is cut once more.
  std::string_view head = text::utf8_prefix(cause, kCauseLimit);
  std::string masked =
      head.size() < cause.size() ? log::mask_secrets_in_prefix(head) : log::mask_secrets(head);
  std::string rendered = text::blank_controls(text::utf8_prefix(masked, kCauseLimit));
  write_line("[ui-i18n:" + *m.debug_id + "] " + m.code + ": " + rendered);
  return encode_ui_message(m);
}

std::optional<json> parse_ui_message_text(std::string_view error) {
  if (error.size() < kUiMessagePrefix.size() || !error.starts_with(kUiMessagePrefix)) return std::nullopt;
  json v = json::parse(error.substr(kUiMessagePrefix.size()), nullptr, false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  auto kind = v.find("kind");
  if (kind == v.end() || !kind->is_string() || kind->get_ref<const std::string&>() != kUiMessageKind)
    return std::nullopt;
  auto sv = v.find("schemaVersion");
  // only a JSON integer 1 counts (1.0 is a float to the reader)
  if (sv == v.end() || !(sv->is_number_integer() || sv->is_number_unsigned()) || sv->get<std::int64_t>() != 1)
    return std::nullopt;
  auto code = v.find("code");
  if (code == v.end() || !code->is_string() || !is_valid_message_code(code->get_ref<const std::string&>()))
    return std::nullopt;
  return v;
}

std::string ensure_ui_message(std::string error, std::string code, std::string fallback) {
  if (parse_ui_message_text(error)) return error;
  return ui_error_text(std::move(code), std::move(fallback), json::object(), error);
}

}  // namespace brimo
