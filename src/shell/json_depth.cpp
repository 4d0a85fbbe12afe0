/*
 * Measures JSON nesting in two ways: a character scan over raw text and a bounded recursion over a
 * built value.
 */
#include "shell/json_depth.hpp"

#include <algorithm>

namespace brimo::shell {

std::size_t json_text_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{': deepest = std::max(deepest, ++depth); break;
      case ']':
      case '}':
        // Unbalanced text such as ]] must not wrap the unsigned counter below zero.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return deepest;
}

std::size_t json_value_depth(const json& value, std::size_t stop_above) {
  if (!value.is_structured()) return 0;
  // With stop_above 1, [[[1]]] gives 2: the middle array answers 1 here without its children being
  // visited.
  if (stop_above == 0) return 1;
  std::size_t deepest = 0;
  for (const auto& child : value) {
    deepest = std::max(deepest, json_value_depth(child, stop_above - 1));
    if (deepest >= stop_above) break;
  }
  return 1 + deepest;
}

}  // namespace brimo::shell
