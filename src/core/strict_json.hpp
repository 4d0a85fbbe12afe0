#pragma once
// A strict JSON reader for outside documents whose meaning must not depend on parser quirks: one value
// with only white space around it, no byte-order mark, a bounded nesting depth and, unless allowed,
// no member given twice in one object. Objects keep the order of the document.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace brimo::strict_json {

struct Options {
  std::size_t max_depth = 64;
  bool allow_duplicate_members = false;
};

std::expected<ordered_json, std::string> parse(std::string_view text, const Options& options = {});

}  // namespace brimo::strict_json
