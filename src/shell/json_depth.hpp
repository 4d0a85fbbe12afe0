#pragma once
// Nesting depth of JSON, measured before a text reaches a parser (a linear scan, no recursion) and of
// a value already built. A scalar has depth 0, `[]` and `{}` depth 1, `[[1]]` depth 2.
#include <cstddef>
#include <string_view>

#include "core/json.hpp"

namespace brimo::shell {

// The deepest nesting of arrays and objects in `text`, brackets inside strings not counted. For a text
// a JSON parser accepts, the depth of the value it builds.
std::size_t json_text_depth(std::string_view text);

// The depth of `value`, looking no deeper than `stop_above` + 1 levels (the answer is then
// `stop_above` + 1), so a caller's bound also bounds the walk.
std::size_t json_value_depth(const json& value, std::size_t stop_above);

}  // namespace brimo::shell
