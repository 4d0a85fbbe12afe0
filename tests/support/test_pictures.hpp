#pragma once
// Small JPEG and WebP pictures of one flat colour, made with the formats' own encoders.
#include <cstdint>
#include <string>

namespace brimo::test {

// RGB, every sample 200.
std::string jpeg_of(std::uint32_t w, std::uint32_t h);
// Lossless RGBA, every sample 90.
std::string webp_of(std::uint32_t w, std::uint32_t h);

}  // namespace brimo::test
