#pragma once
// Decoding of untrusted PNG, JPEG and WebP pictures under size limits, the box-filter fit, PNG
// encoding and Base64. Pure CPU work: callers on the runtime run it on the blocking pool.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace brimo::image {

inline constexpr std::uint32_t kMaxDimension = 2048;
inline constexpr std::uint64_t kMaxDecodedBytes = 33554432;  // 32 MiB

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 0;   // 1 gray, 2 gray + alpha, 3 RGB, 4 RGBA
  int bit_depth = 8;  // 8 or 16 (16-bit samples big-endian, as PNG stores them)
  std::vector<std::uint8_t> data;
  std::size_t bytes_per_sample() const { return bit_depth == 16 ? 2 : 1; }
  std::size_t row_bytes() const { return static_cast<std::size_t>(width) * channels * bytes_per_sample(); }
};

enum class Format { Png, Jpeg, Webp, Unknown };
Format detect_format(std::string_view bytes);

// Decodes within the limits; the error names what failed.
std::expected<Image, std::string> decode(std::string_view bytes);

struct Size {
  std::uint32_t width;
  std::uint32_t height;
  bool operator==(const Size&) const = default;
};
// The size that fits max_side x max_side keeping the aspect ratio (halves rounded away from zero, at least 1).
Size fit_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_side);

// Area-averaging resize: each output pixel is the coverage-weighted mean of the source pixels under it.
Image resize_box(const Image& src, std::uint32_t width, std::uint32_t height);

std::expected<std::string, std::string> encode_png(const Image& img);

std::string base64(std::string_view bytes);

}  // namespace brimo::image
