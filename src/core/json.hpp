#pragma once
// JSON types of the host: `json` keeps object keys sorted (objects built key by key are written sorted);
// `ordered_json` keeps insertion order for typed records whose field order is fixed.
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace brimo {
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// The value of a JSON integer that is not negative (parsed text gives unsigned, built values signed).
inline std::optional<std::uint64_t> json_unsigned(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}
}  // namespace brimo
