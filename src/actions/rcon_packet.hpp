#pragma once
// Source RCON packets: the bytes of one packet, and a reader that takes one packet off a byte stream
// while the caller does the I/O, so that it can be checked apart from any socket.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brimo {

inline constexpr std::int32_t kRconAuthId = 1;
inline constexpr std::int32_t kRconCommandId = 2;
inline constexpr std::int32_t kRconTypeAuth = 3;
inline constexpr std::int32_t kRconTypeCommand = 2;
inline constexpr std::int32_t kRconTypeResponseValue = 0;
inline constexpr std::uint32_t kRconMinPacketSize = 10;
inline constexpr std::uint32_t kRconMaxPacketSize = 8192;

struct RconReply {
  std::int32_t id = 0;
  std::int32_t type = 0;
  std::string body;
};

// The bytes of one packet: size, id, type, body, two zero bytes (integers little-endian).
std::string encode_rcon_packet(std::int32_t id, std::int32_t type, std::string_view body);

// Decodes the body and id/type of a packet whose 4-byte size field was already checked; `rest` holds
// the `size` bytes after the size field.
RconReply decode_rcon_packet(std::string_view rest);

// The ui-message of a size field outside 10..8192, or nothing when it is acceptable.
std::optional<std::string> check_rcon_packet_size(std::uint32_t size);

// One packet off a stream: the caller reads bytes and feeds them until wanted() is 0. The reader takes
// no byte past the size its packet declares, and none after a size field outside 10..8192.
class RconPacketReader {
 public:
  // Bytes still needed: the rest of the 4-byte size field, then the rest of the packet it declares;
  // 0 once the packet is complete or its size was refused.
  std::size_t wanted() const;
  // Takes up to wanted() bytes from the front of `bytes`; answers how many it took.
  std::size_t feed(std::string_view bytes);
  bool complete() const { return have_size_ && !bad_size_ && rest_.size() == size_; }
  bool bad_size() const { return bad_size_; }
  // The size field as read (0 until all four bytes are in).
  std::uint32_t size() const { return size_; }
  // The packet, once complete.
  RconReply reply() const { return decode_rcon_packet(rest_); }

 private:
  std::array<unsigned char, 4> head_{};
  std::size_t head_len_ = 0;
  bool have_size_ = false;
  bool bad_size_ = false;
  std::uint32_t size_ = 0;
  std::string rest_;
};

}  // namespace brimo
