#include "core/image_codec.hpp"

#include <jpeglib.h>
#include <openssl/evp.h>
#include <png.h>
#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace brimo::image {

namespace {

std::expected<void, std::string> check_limits(std::uint64_t w, std::uint64_t h, std::uint64_t bytes_per_pixel) {
  if (w == 0 || h == 0) return std::unexpected(std::string("image has no pixels"));
  if (w > kMaxDimension || h > kMaxDimension)
    return std::unexpected("image is " + std::to_string(w) + "x" + std::to_string(h) + ", above the 2048 pixel limit");
  if (w * h * bytes_per_pixel > kMaxDecodedBytes)
    return std::unexpected(std::string("decoded image would exceed the 32 MiB memory limit"));
  return {};
}

std::expected<Image, std::string> decode_png(std::string_view bytes) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size()))
    return std::unexpected(std::string("PNG: ") + img.message);
  // Keep the picture's own channels and depth; a palette becomes RGB (or RGBA with transparency).
  png_uint_32 f = img.format & (PNG_FORMAT_FLAG_ALPHA | PNG_FORMAT_FLAG_COLOR | PNG_FORMAT_FLAG_LINEAR);
  Image out;
  out.width = img.width;
  out.height = img.height;
  out.channels = (f & PNG_FORMAT_FLAG_COLOR ? 3 : 1) + (f & PNG_FORMAT_FLAG_ALPHA ? 1 : 0);
  out.bit_depth = f & PNG_FORMAT_FLAG_LINEAR ? 16 : 8;
  if (auto ok = check_limits(img.width, img.height, static_cast<std::uint64_t>(out.channels) * out.bytes_per_sample());
      !ok) {
    png_image_free(&img);
    return std::unexpected(ok.error());
  }
  img.format = f;
  std::vector<std::uint16_t> wide;
  if (out.bit_depth == 16) {
    wide.resize(static_cast<std::size_t>(img.width) * img.height * out.channels);
    if (!png_image_finish_read(&img, nullptr, wide.data(), 0, nullptr))
      return std::unexpected(std::string("PNG: ") + img.message);
    out.data.resize(wide.size() * 2);
    for (std::size_t i = 0; i < wide.size(); ++i) {
      out.data[2 * i] = static_cast<std::uint8_t>(wide[i] >> 8);
      out.data[2 * i + 1] = static_cast<std::uint8_t>(wide[i] & 0xFF);
    }
  } else {
    out.data.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, out.data.data(), 0, nullptr))
      return std::unexpected(std::string("PNG: ") + img.message);
  }
  return out;
}

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}
void jpeg_quiet(j_common_ptr, int) {}

// Only plain C objects live across the jump; the pixel buffer belongs to the caller.
bool decode_jpeg_into(std::string_view bytes, Image& out, std::string& error) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_quiet;
  err.message[0] = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    error = std::string("JPEG: ") + err.message;
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  int channels = cinfo.num_components == 1 ? 1 : 3;
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
    jpeg_destroy_decompress(&cinfo);
    error = "JPEG: CMYK pictures are not supported";
    return false;
  }
  if (auto ok = check_limits(cinfo.image_width, cinfo.image_height, static_cast<std::uint64_t>(channels)); !ok) {
    jpeg_destroy_decompress(&cinfo);
    error = ok.error();
    return false;
  }
  cinfo.out_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out.width = cinfo.output_width;
  out.height = cinfo.output_height;
  out.channels = channels;
  out.bit_depth = 8;
  out.data.resize(out.row_bytes() * out.height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.data.data() + out.row_bytes() * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

std::expected<Image, std::string> decode_webp(std::string_view bytes) {
  WebPBitstreamFeatures features;
  auto data = reinterpret_cast<const uint8_t*>(bytes.data());
  if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK)
    return std::unexpected(std::string("WebP: invalid bitstream"));
  if (features.has_animation) return std::unexpected(std::string("WebP: animated pictures are not supported"));
  Image out;
  out.channels = features.has_alpha ? 4 : 3;
  if (auto ok = check_limits(static_cast<std::uint64_t>(features.width), static_cast<std::uint64_t>(features.height),
                             static_cast<std::uint64_t>(out.channels));
      !ok)
    return std::unexpected(ok.error());
  out.width = static_cast<std::uint32_t>(features.width);
  out.height = static_cast<std::uint32_t>(features.height);
  out.data.resize(out.row_bytes() * out.height);
  int stride = static_cast<int>(out.row_bytes());
  uint8_t* ok = features.has_alpha ? WebPDecodeRGBAInto(data, bytes.size(), out.data.data(), out.data.size(), stride)
                                   : WebPDecodeRGBInto(data, bytes.size(), out.data.data(), out.data.size(), stride);
  if (!ok) return std::unexpected(std::string("WebP: damaged picture data"));
  return out;
}

double sample(const Image& img, std::size_t index) {
  if (img.bit_depth == 16) return static_cast<double>((img.data[2 * index] << 8) | img.data[2 * index + 1]);
  return img.data[index];
}

void put_sample(Image& img, std::size_t index, double v) {
  double max = img.bit_depth == 16 ? 65535.0 : 255.0;
  auto n = static_cast<std::uint32_t>(std::clamp(std::round(v), 0.0, max));
  if (img.bit_depth == 16) {
    img.data[2 * index] = static_cast<std::uint8_t>(n >> 8);
    img.data[2 * index + 1] = static_cast<std::uint8_t>(n & 0xFF);
  } else {
    img.data[index] = static_cast<std::uint8_t>(n);
  }
}

// Source index ranges and weights that each output coordinate covers along one axis.
struct Span {
  std::uint32_t first;
  std::vector<double> weights;
};

std::vector<Span> spans(std::uint32_t src, std::uint32_t dst) {
  std::vector<Span> out(dst);
  double scale = static_cast<double>(src) / dst;
  for (std::uint32_t o = 0; o < dst; ++o) {
    double a = o * scale, b = (o + 1) * scale;
    auto first = static_cast<std::uint32_t>(std::floor(a));
    auto last = std::min<std::uint32_t>(src - 1, static_cast<std::uint32_t>(std::ceil(b)) - 1);
    Span s{first, {}};
    double total = 0;
    for (std::uint32_t i = first; i <= last; ++i) {
      double w = std::min<double>(b, i + 1) - std::max<double>(a, i);
      if (w < 0) w = 0;
      s.weights.push_back(w);
      total += w;
    }
    for (double& w : s.weights) w /= total;
    out[o] = std::move(s);
  }
  return out;
}

}  // namespace

Format detect_format(std::string_view b) {
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return Format::Png;
  if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return Format::Jpeg;
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return Format::Webp;
  return Format::Unknown;
}

std::expected<Image, std::string> decode(std::string_view bytes) {
  switch (detect_format(bytes)) {
    case Format::Png: return decode_png(bytes);
    case Format::Jpeg: {
      Image out;
      std::string error;
      if (!decode_jpeg_into(bytes, out, error)) return std::unexpected(error);
      return out;
    }
    case Format::Webp: return decode_webp(bytes);
    case Format::Unknown: break;
  }
  return std::unexpected(std::string("the image format could not be determined"));
}

Size fit_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_side) {
  double ratio = std::min(static_cast<double>(max_side) / width, static_cast<double>(max_side) / height);
  auto side = [&](std::uint32_t v) {
    double r = std::round(v * ratio);  // halves away from zero
    return static_cast<std::uint32_t>(std::max(1.0, r));
  };
  return {side(width), side(height)};
}

Image resize_box(const Image& src, std::uint32_t width, std::uint32_t height) {
  Image out;
  out.width = width;
  out.height = height;
  out.channels = src.channels;
  out.bit_depth = src.bit_depth;
  out.data.resize(out.row_bytes() * height);
  auto xs = spans(src.width, width);
  auto ys = spans(src.height, height);
  const auto ch = static_cast<std::size_t>(src.channels);
  std::vector<double> acc(ch);
  for (std::uint32_t oy = 0; oy < height; ++oy) {
    const Span& sy = ys[oy];
    for (std::uint32_t ox = 0; ox < width; ++ox) {
      const Span& sx = xs[ox];
      std::fill(acc.begin(), acc.end(), 0.0);
      for (std::size_t j = 0; j < sy.weights.size(); ++j) {
        std::size_t row = static_cast<std::size_t>(sy.first + j) * src.width;
        for (std::size_t i = 0; i < sx.weights.size(); ++i) {
          double w = sy.weights[j] * sx.weights[i];
          std::size_t px = (row + sx.first + i) * ch;
          for (std::size_t c = 0; c < ch; ++c) acc[c] += w * sample(src, px + c);
        }
      }
      std::size_t opx = (static_cast<std::size_t>(oy) * width + ox) * ch;
      for (std::size_t c = 0; c < ch; ++c) put_sample(out, opx + c, acc[c]);
    }
  }
  return out;
}

std::expected<std::string, std::string> encode_png(const Image& img) {
  png_image p;
  std::memset(&p, 0, sizeof p);
  p.version = PNG_IMAGE_VERSION;
  p.width = img.width;
  p.height = img.height;
  p.format = (img.channels >= 3 ? PNG_FORMAT_FLAG_COLOR : 0) | (img.channels % 2 == 0 ? PNG_FORMAT_FLAG_ALPHA : 0) |
             (img.bit_depth == 16 ? PNG_FORMAT_FLAG_LINEAR : 0);
  std::vector<std::uint16_t> wide;
  const void* pixels = img.data.data();
  if (img.bit_depth == 16) {
    wide.resize(img.data.size() / 2);
    for (std::size_t i = 0; i < wide.size(); ++i)
      wide[i] = static_cast<std::uint16_t>((img.data[2 * i] << 8) | img.data[2 * i + 1]);
    pixels = wide.data();
  }
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&p, nullptr, &size, 0, pixels, 0, nullptr))
    return std::unexpected(std::string(p.message));
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&p, out.data(), &size, 0, pixels, 0, nullptr))
    return std::unexpected(std::string(p.message));
  out.resize(size);
  return out;
}

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace brimo::image
