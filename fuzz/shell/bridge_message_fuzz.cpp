// The reader of the bridge's messages from the page, on any text. It must take a message exactly when
// the text is a JSON object with a non-empty command name within the size and nesting bounds, give
// back the command and arguments the parser sees, and measure nesting as the parser builds it.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "../check.hpp"
#include "shell/bridge_message.hpp"
#include "shell/json_depth.hpp"

namespace {

constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max() - 1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brimo;
  using namespace brimo::shell;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto got = parse_bridge_message(text);

  // What the parser itself makes of the text, without any bound. It stops at a NUL byte, which JSON
  // allows nowhere, so such a text is no valid message whatever comes before it.
  const json ref = json::parse(text, nullptr, false);
  const bool valid = !ref.is_discarded() && text.find('\0') == std::string_view::npos;
  const std::size_t depth = json_text_depth(text);
  if (valid) {
    // The scan before the parser agrees with the value the parser built.
    FUZZ_CHECK(depth == json_value_depth(ref, kUnbounded));
    // A bounded walk stops one level past its bound.
    for (std::size_t stop : {0u, 1u, 2u, 5u})
      FUZZ_CHECK(json_value_depth(ref, stop) == (depth > stop + 1 ? stop + 1 : depth));
  }

  const bool named = valid && ref.is_object() && ref.contains("cmd") && ref["cmd"].is_string() &&
                     !ref["cmd"].get_ref<const std::string&>().empty();
  const bool within = size <= kMaxBridgeMessageBytes && depth <= kMaxBridgeMessageDepth;
  FUZZ_CHECK(got.has_value() == (named && within));
  if (!got) {
    FUZZ_CHECK(got.error().starts_with("invalid bridge message"));
    return 0;
  }

  FUZZ_CHECK(got->first == ref["cmd"].get<std::string>());
  const bool has_args = ref.contains("args") && !ref["args"].is_null();
  FUZZ_CHECK(got->second == (has_args ? ref["args"] : json::object()));
  FUZZ_CHECK(json_value_depth(got->second, kUnbounded) + 1 <= kMaxBridgeMessageDepth);

  // The message written again, as the bridge script would, reads back the same.
  json again = json::object();
  again["cmd"] = got->first;
  again["args"] = got->second;
  const auto back = parse_bridge_message(again.dump(-1, ' ', false, json::error_handler_t::replace));
  FUZZ_CHECK(back && back->first == got->first);
  // Text that is not UTF-8 is written with replacement characters, so only the same on valid text.
  if (back && again.dump(-1, ' ', false, json::error_handler_t::ignore) ==
                  again.dump(-1, ' ', false, json::error_handler_t::replace))
    FUZZ_CHECK(back->second == got->second);
  return 0;
}
