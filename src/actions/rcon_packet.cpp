/*
 * Builds RCON packets for sending and takes received ones apart, with no socket involved. The
 * reader first collects the 4-byte size field, then the number of bytes it declares, and hands
 * those to the decoder, which turns the body into valid UTF-8. The caller alternates between
 * asking how much is wanted and feeding bytes. A refused size ends that exchange, and the size
 * check can then supply the message for it.
 */
#include "actions/rcon_packet.hpp"

#include <algorithm>

#include "core/json.hpp"
#include "core/ui_message.hpp"

namespace brimo {

namespace {

void put_le32(std::string& out, std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

std::uint32_t get_le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// UTF-8 decoding in which each maximal invalid subsequence becomes U+FFFD.
std::string lossy_utf8(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
  while (i < in.size()) {
    unsigned char c = byte(i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t need = 0;
    // Only the first continuation byte has a narrowed range: A0 and up after E0, 90 and up after
    // F0 (no overlong forms), up to 9F after ED (no surrogates), up to 8F after F4 (nothing past
    // U+10FFFF).
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    std::size_t got = 0;
    while (got < need && j < in.size()) {
      unsigned char b = byte(j);
      unsigned char l = got == 0 ? lo : 0x80, h = got == 0 ? hi : 0xBF;
      if (b < l || b > h) break;
      ++j;
      ++got;
    }
    if (got == need) {
      out.append(in.substr(i, j - i));
    } else {
      out += kReplacement;
    }
    // j stands on the byte that broke the sequence, which is then examined as a possible start: E2
    // 82 41 gives one U+FFFD and then "A".
    i = j;
  }
  return out;
}

}  // namespace

std::string encode_rcon_packet(std::int32_t id, std::int32_t type, std::string_view body) {
  std::string out;
  out.reserve(body.size() + 14);
  // The size does not count its own four bytes: a 5-byte body gives 4 + 4 + 5 + 2 = 15, in a
  // packet of 19 bytes.
  put_le32(out, static_cast<std::int32_t>(4 + 4 + body.size() + 2));
  put_le32(out, id);
  put_le32(out, type);
  out.append(body);
  out.push_back('\0');
  out.push_back('\0');
  return out;
}

RconReply decode_rcon_packet(std::string_view rest) {
  RconReply r;
  if (rest.size() < 10) return r;
  auto p = reinterpret_cast<const unsigned char*>(rest.data());
  r.id = static_cast<std::int32_t>(get_le32(p));
  r.type = static_cast<std::int32_t>(get_le32(p + 4));
  // The final two bytes are dropped without being looked at; 10 bytes in total mean an empty body.
  r.body = lossy_utf8(rest.substr(8, rest.size() - 10));
  return r;
}

std::optional<std::string> check_rcon_packet_size(std::uint32_t size) {
  if (size >= kRconMinPacketSize && size <= kRconMaxPacketSize) return std::nullopt;
  return ui_error("rust.rcon.invalidPacket", "The RCON server returned an invalid packet.", json::object(),
                  "invalid RCON packet length: " + std::to_string(static_cast<std::int32_t>(size)));
}

std::size_t RconPacketReader::wanted() const {
  if (!have_size_) return 4 - head_len_;
  if (bad_size_) return 0;
  return size_ - rest_.size();
}

std::size_t RconPacketReader::feed(std::string_view bytes) {
  std::size_t taken = 0;
  while (taken < bytes.size() && wanted() > 0) {
    // Asked anew each round, because the fourth size byte changes wanted() from the rest of the
    // header to the packet length; one call can cover both.
    std::size_t n = std::min(bytes.size() - taken, wanted());
    if (!have_size_) {
      std::copy_n(bytes.data() + taken, n, head_.data() + head_len_);
      head_len_ += n;
      if (head_len_ == head_.size()) {
        have_size_ = true;
        size_ = get_le32(head_.data());
        bad_size_ = size_ < kRconMinPacketSize || size_ > kRconMaxPacketSize;
        if (!bad_size_) rest_.reserve(size_);
      }
    } else {
      rest_.append(bytes.substr(taken, n));
    }
    taken += n;
  }
  return taken;
}

}  // namespace brimo
