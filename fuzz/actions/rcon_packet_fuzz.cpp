// The reader of RCON packets from a game server, fed the input as a byte stream in pieces of a size
// the input chooses. It must take exactly the declared packet and nothing after it, refuse a size
// outside 10..8192 right after the size field, and give a body of well-formed UTF-8.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "../check.hpp"
#include "actions/rcon_packet.hpp"
#include "core/text.hpp"
#include "core/ui_message.hpp"

namespace {

std::uint32_t le32(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

// The reader sees each piece in a heap block of exactly its size, so a read past it is an ASan report.
std::size_t feed_piece(brimo::RconPacketReader& reader, std::string_view piece) {
  auto block = std::make_unique<char[]>(piece.size());
  std::memcpy(block.get(), piece.data(), piece.size());
  return reader.feed(std::string_view(block.get(), piece.size()));
}

std::string last_logged;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brimo::ui_message_detail::set_sink([](std::string_view line) { last_logged = std::string(line); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // From single bytes to whole packets, as a socket may hand them over.
  static constexpr std::size_t kPieceSizes[] = {1, 2, 3, 4, 5, 8, 13, 64, 256, 1024, 4096, 16384};
  const std::size_t piece_size = kPieceSizes[data[0] % std::size(kPieceSizes)];
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

  // The decoder alone, on a packet of any length.
  {
    auto block = std::make_unique<char[]>(stream.size());
    std::memcpy(block.get(), stream.data(), stream.size());
    brimo::RconReply r = brimo::decode_rcon_packet(std::string_view(block.get(), stream.size()));
    FUZZ_CHECK(brimo::text::is_valid_utf8(r.body));
    if (stream.size() < 10) FUZZ_CHECK(r.id == 0 && r.type == 0 && r.body.empty());
  }

  // Packets back to back, each by a reader of its own, as the client reads one per phase.
  std::size_t pos = 0;
  for (int packets = 0; pos < stream.size() && packets < 32; ++packets) {
    brimo::RconPacketReader reader;
    const std::size_t start = pos;
    while (reader.wanted() > 0 && pos < stream.size()) {
      const std::size_t wanted = reader.wanted();
      const std::size_t offered = std::min(piece_size, stream.size() - pos);
      const std::size_t took = feed_piece(reader, stream.substr(pos, offered));
      // All of it, or, when the packet ends inside the piece, at least what the reader had asked for.
      FUZZ_CHECK(took <= offered && took >= std::min(offered, wanted));
      FUZZ_CHECK(took == offered || reader.wanted() == 0);
      pos += took;
    }
    {
      brimo::RconPacketReader probe = reader;  // a finished reader takes no further byte
      FUZZ_CHECK(feed_piece(probe, "x") == (reader.wanted() > 0 ? 1u : 0u));
    }
    const std::size_t taken = pos - start;
    if (taken < 4) {
      FUZZ_CHECK(!reader.complete() && !reader.bad_size());
      break;
    }
    const std::uint32_t declared = le32(stream, start);
    FUZZ_CHECK(reader.size() == declared);
    if (declared < brimo::kRconMinPacketSize || declared > brimo::kRconMaxPacketSize) {
      // Refused after the size field: not one byte of the body is taken.
      FUZZ_CHECK(reader.bad_size() && !reader.complete() && taken == 4 && reader.wanted() == 0);
      auto message = brimo::check_rcon_packet_size(declared);
      FUZZ_CHECK(message.has_value());
      auto record = brimo::parse_ui_message_text(*message);
      FUZZ_CHECK(record && (*record)["code"] == "rust.rcon.invalidPacket");
      const std::string cause = "invalid RCON packet length: " + std::to_string(static_cast<std::int32_t>(declared));
      FUZZ_CHECK(last_logged.size() >= cause.size() && last_logged.ends_with(cause));
      break;
    }
    FUZZ_CHECK(!reader.bad_size() && !brimo::check_rcon_packet_size(declared));
    if (!reader.complete()) {
      FUZZ_CHECK(pos == stream.size() && taken < 4 + declared);
      break;
    }
    FUZZ_CHECK(taken == 4 + declared);

    const brimo::RconReply reply = reader.reply();
    FUZZ_CHECK(reply.id == static_cast<std::int32_t>(le32(stream, start + 4)));
    FUZZ_CHECK(reply.type == static_cast<std::int32_t>(le32(stream, start + 8)));
    const std::string_view raw_body = stream.substr(start + 12, declared - 10);
    FUZZ_CHECK(brimo::text::is_valid_utf8(reply.body));
    if (brimo::text::is_valid_utf8(raw_body)) FUZZ_CHECK(reply.body == raw_body);
    // Each invalid byte becomes at most one U+FFFD (3 bytes).
    FUZZ_CHECK(reply.body.size() <= 3 * raw_body.size());

    // The same fields encoded again read back unchanged when they fit a packet.
    if (reply.body.size() <= brimo::kRconMaxPacketSize - 10) {
      const std::string bytes = brimo::encode_rcon_packet(reply.id, reply.type, reply.body);
      FUZZ_CHECK(bytes.size() == 14 + reply.body.size());
      brimo::RconPacketReader again;
      FUZZ_CHECK(feed_piece(again, bytes) == bytes.size() && again.complete());
      const brimo::RconReply back = again.reply();
      FUZZ_CHECK(back.id == reply.id && back.type == reply.type && back.body == reply.body);
    }
  }
  return 0;
}
