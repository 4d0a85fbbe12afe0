// Picture decoding under limits, the fit, and the PNG + Base64 answer, on small pictures made here
// with the formats' own encoders.
#include "core/image_codec.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/test_pictures.hpp"

namespace brimo::image {
namespace {

Image solid(std::uint32_t w, std::uint32_t h, int channels, std::uint8_t v) {
  Image img;
  img.width = w;
  img.height = h;
  img.channels = channels;
  img.data.assign(static_cast<std::size_t>(w) * h * channels, v);
  return img;
}

using test::jpeg_of;
using test::webp_of;

TEST(ImageFit, SizesKeepTheAspectRatio) {
  struct Case {
    std::uint32_t w, h, max;
    Size want;
  };
  for (const auto& c : std::vector<Case>{{1, 1, 64, {64, 64}},
                                         {1000, 10, 32, {32, 1}},
                                         {300, 200, 128, {128, 85}},
                                         {256, 256, 128, {128, 128}},
                                         {3, 2, 5, {5, 3}},  // 3.33 -> 3
                                         {2, 3, 3, {2, 3}}})
    EXPECT_EQ(fit_size(c.w, c.h, c.max), c.want) << c.w << "x" << c.h << " in " << c.max;
}

TEST(ImageFit, BoxFilterAveragesAndEnlarges) {
  Image checker = solid(2, 2, 1, 0);
  checker.data = {0, 255, 255, 0};
  Image one = resize_box(checker, 1, 1);
  EXPECT_EQ(one.data, std::vector<std::uint8_t>{128});

  Image strip = solid(4, 1, 3, 0);
  strip.data = {0, 0, 0, 100, 100, 100, 200, 200, 200, 40, 40, 40};
  Image half = resize_box(strip, 2, 1);
  EXPECT_EQ(half.data, (std::vector<std::uint8_t>{50, 50, 50, 120, 120, 120}));

  Image big = resize_box(solid(1, 1, 4, 77), 64, 64);
  EXPECT_EQ(big.width, 64u);
  EXPECT_EQ(big.data, std::vector<std::uint8_t>(64 * 64 * 4, 77));

  Image ramp = solid(2, 1, 1, 0);
  ramp.data = {0, 200};
  EXPECT_EQ(resize_box(ramp, 4, 1).data, (std::vector<std::uint8_t>{0, 0, 200, 200}));
  EXPECT_EQ(resize_box(ramp, 3, 1).data, (std::vector<std::uint8_t>{0, 100, 200}));
}

TEST(ImageCodec, DecodesEachFormatAndRoundTripsPng) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint32_t w, h;
    int channels;
  };
  auto png = encode_png(solid(300, 200, 4, 10));
  ASSERT_TRUE(png) << png.error();
  auto gray = encode_png(solid(5, 7, 1, 10));
  ASSERT_TRUE(gray);
  const std::vector<Case> cases = {
      {"png rgba", *png, 300, 200, 4},
      {"png gray", *gray, 5, 7, 1},
      {"jpeg", jpeg_of(100, 50), 100, 50, 3},
      {"webp", webp_of(30, 20), 30, 20, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto img = decode(c.bytes);
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->width, c.w);
    EXPECT_EQ(img->height, c.h);
    EXPECT_EQ(img->channels, c.channels);
    EXPECT_EQ(img->data.size(), static_cast<std::size_t>(c.w) * c.h * c.channels);
  }
  auto back = decode(*png);
  EXPECT_EQ(back->data, std::vector<std::uint8_t>(300 * 200 * 4, 10));
}

TEST(ImageCodec, RefusesWhatItMustNotDecode) {
  auto wide = encode_png(solid(4096, 1, 3, 0));
  ASSERT_TRUE(wide);
  auto tall = encode_png(solid(1, 2049, 1, 0));
  ASSERT_TRUE(tall);
  std::string truncated = *encode_png(solid(64, 64, 3, 9));
  truncated.resize(truncated.size() / 2);
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"4096 wide", *wide},
      {"2049 tall", *tall},
      {"gif", std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13)},
      {"bmp", std::string("BM\x3a\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00", 14)},
      {"truncated png", truncated},
      {"jpeg header only", std::string("\xFF\xD8\xFF\xE0", 4)},
      {"webp garbage", std::string("RIFF\x10\x00\x00\x00WEBPVP8 xxxx", 20)},
      {"empty", ""},
  };
  for (const auto& [name, bytes] : cases) {
    auto img = decode(bytes);
    EXPECT_FALSE(img) << name;
  }
}

TEST(ImageCodec, Base64IsStandardWithPadding) {
  EXPECT_EQ(base64(""), "");
  EXPECT_EQ(base64("f"), "Zg==");
  EXPECT_EQ(base64("fo"), "Zm8=");
  EXPECT_EQ(base64("foo"), "Zm9v");
  EXPECT_EQ(base64("\xFB\xFF"), "+/8=");
  std::string long_text(100, 'x');
  EXPECT_EQ(base64(long_text).find('\n'), std::string::npos);
}

}  // namespace
}  // namespace brimo::image
