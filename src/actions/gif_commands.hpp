#pragma once
// GIF effects on the overlay's key-GIF widget: one authorised request to the live service per effect.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "core/runtime.hpp"

namespace brimo {

inline constexpr std::chrono::seconds kGifRequestTimeout{30};

// Limits the duration to 100..300000 ms and the slot to 1..6, then asks the live service to show the
// image; success, or an encoded ui-message.
runtime::awaitable<std::expected<void, std::string>> request_gif_effect(std::string access_token, std::string image_id,
                                                                        std::uint64_t duration_ms,
                                                                        std::uint64_t source_slot);

}  // namespace brimo
