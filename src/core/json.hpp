#pragma once
// JSON types of the host: `json` keeps object keys sorted (objects built key by key are written sorted);
// `ordered_json` keeps insertion order for typed records whose field order is fixed.
#include <nlohmann/json.hpp>

namespace brimo {
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
}  // namespace brimo
