/*
 * Checks the RCON packet format in both directions and the helpers around it. Packets are encoded,
 * decoded and read piece by piece from a stream, with sizes out of range refused. The remaining
 * tests cover picking a player id from a player list, defaults for the connection settings, and
 * putting the Steam id into webhook addresses.
 */
#include <gtest/gtest.h>

#include "actions/rcon.hpp"
#include "core/ui_message.hpp"

namespace brimo {
namespace {

TEST(RconPacket, EncodesLittleEndianWithTwoTerminators) {
  std::string p = encode_rcon_packet(2, 2, "ab");
  // The size field holds 12: 4 bytes of id, 4 of type, 2 of body and 2 terminators, without the
  // field itself. The length 16 is given explicitly because the text contains zero bytes, and the
  // literal is split so that "ab" is not read as part of the hex escape.
  const std::string want("\x0c\x00\x00\x00\x02\x00\x00\x00\x02\x00\x00\x00" "ab\x00\x00", 16);
  EXPECT_EQ(p, want);
  // Decoding starts after the size field, hence the 4 bytes cut off.
  RconReply r = decode_rcon_packet(std::string_view(p).substr(4));
  EXPECT_EQ(r.id, 2);
  EXPECT_EQ(r.type, 2);
  EXPECT_EQ(r.body, "ab");
}

TEST(RconPacket, SizeLimits) {
  // 10 is the size of a packet with an empty body: id, type and the two terminators.
  for (std::uint32_t ok : {10u, 11u, 8192u}) EXPECT_FALSE(check_rcon_packet_size(ok)) << ok;
  for (std::uint32_t bad : {0u, 9u, 8193u, 0xFFFFFFFFu}) {
    auto e = check_rcon_packet_size(bad);
    ASSERT_TRUE(e) << bad;
    EXPECT_EQ((*parse_ui_message_text(*e))["code"], "rust.rcon.invalidPacket");
  }
}

TEST(RconPacket, InvalidUtf8BecomesReplacementCharacters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"A\xFF" "B", "A\xEF\xBF\xBD" "B"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xE2\x82", "\xEF\xBF\xBD"},               // truncated sequence: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: each byte
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [in, out] : cases) {
    // Eight zero bytes fill the id and type, and two more end the body.
    std::string rest = std::string(8, '\0') + in + std::string(2, '\0');
    EXPECT_EQ(decode_rcon_packet(rest).body, out);
  }
}

TEST(RconPacket, ReaderTakesExactlyOnePacketInAnyPieces) {
  const std::string first = encode_rcon_packet(7, 0, "hello");
  const std::string stream = first + encode_rcon_packet(8, 2, "next");
  // Pieces of 1, 3 and 5 bytes split the size field and the body, while the last size offers both
  // packets at once. feed returns how much it took, and pos advances by that alone.
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{5}, stream.size()}) {
    SCOPED_TRACE(piece);
    RconPacketReader reader;
    std::size_t pos = 0;
    while (reader.wanted() > 0 && pos < stream.size()) pos += reader.feed(std::string_view(stream).substr(pos, piece));
    ASSERT_TRUE(reader.complete());
    EXPECT_EQ(pos, first.size());  // the next packet is left for the next reader
    EXPECT_EQ(reader.feed("x"), 0u);
    RconReply r = reader.reply();
    EXPECT_EQ(r.id, 7);
    EXPECT_EQ(r.body, "hello");
  }
}

TEST(RconPacket, ReaderStopsAtARefusedSizeField) {
  for (std::uint32_t size : {9u, 8193u, 0xFFFFFFFFu}) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    bytes += std::string(16, 'x');
    RconPacketReader reader;
    // Reading stops right after the size field and leaves the 16 bytes behind it. wanted() is 0
    // here as for a finished packet, so a caller has to ask bad_size() or complete() to tell the
    // two apart.
    EXPECT_EQ(reader.feed(bytes), 4u) << size;
    EXPECT_TRUE(reader.bad_size());
    EXPECT_FALSE(reader.complete());
    EXPECT_EQ(reader.size(), size);
    EXPECT_EQ(reader.wanted(), 0u);
  }
  RconPacketReader cut;
  EXPECT_EQ(cut.feed(encode_rcon_packet(1, 2, "abc").substr(0, 9)), 9u);
  EXPECT_FALSE(cut.complete());
  // The whole packet has 17 bytes, 4 + 8 + 3 + 2, and 9 were given.
  EXPECT_EQ(cut.wanted(), 8u);
}

TEST(RconPlayers, FirstPlayerId) {
  // The id is what follows the last comma, so a name may contain commas itself. Lines without a
  // numeric index, a comma or an id are skipped, and the first good line wins.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"0. Ana, 111\n1. Bob, 222", "111"},
      {"0. Smith, John, 333", "333"},
      {"0. Ana\n0. Ana,\n. Ana, 1\nx. Ana, 1\n12. Eve ,  444 \r\n", "444"},
      {"", std::nullopt},
      {"No Players Connected", std::nullopt},
      {"\n\n  3. Zed, 9", "9"},
  };
  for (const auto& [reply, id] : cases) EXPECT_EQ(first_player_id(reply), id) << reply;
}

TEST(RconConfigRecord, DefaultsPerMember) {
  RconConfig none = rcon_config_from(nullptr);
  EXPECT_EQ(none.host, "127.0.0.1");
  EXPECT_EQ(none.port, 32330u);
  EXPECT_EQ(none.password, default_rcon_password());
  // Members fall back one by one: a port given as text becomes the default, while the other
  // members keep what was given, blanks around the Steam id included.
  RconConfig odd = rcon_config_from(json{{"host", ""}, {"port", "27015"}, {"password", ""}, {"steamId", " 7 "}});
  EXPECT_EQ(odd.host, "");
  EXPECT_EQ(odd.port, 32330u);
  EXPECT_EQ(odd.password, "");
  EXPECT_EQ(odd.steam_id, " 7 ");
  EXPECT_EQ(rcon_config_from(json{{"port", -1}}).port, 32330u);
  EXPECT_EQ(rcon_config_from(json{{"port", 1.5}}).port, 32330u);
  EXPECT_EQ(rcon_config_from(json{{"port", 27015}}).port, 27015u);
  EXPECT_EQ(rcon_config_from(json::array()).port, 32330u);
  EXPECT_FALSE(rcon_port(70000).has_value());
}

TEST(RconPlaceholder, SteamIdInWebhookTargets) {
  json id = {{"steamId", " 7656 1198 "}};
  auto both = resolve_steamid_placeholder("http://h/{steamid}/x?i={steamid}", id);
  ASSERT_TRUE(both);
  // Outer blanks are trimmed, inner ones are percent-encoded, and every occurrence is replaced.
  EXPECT_EQ(*both, "http://h/7656%201198/x?i=7656%201198");
  auto missing = resolve_steamid_placeholder("http://h/{steamid}", json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ((*parse_ui_message_text(missing.error()))["code"], "rust.action.gameIdentityRequired");
  EXPECT_FALSE(resolve_steamid_placeholder("http://h/{steamid}", json{{"steamId", "  "}}));
  // The identity is needed only if the placeholder occurs, and its spelling is case-sensitive.
  EXPECT_EQ(*resolve_steamid_placeholder("http://h/x", nullptr), "http://h/x");
  EXPECT_EQ(*resolve_steamid_placeholder("http://h/{SteamId}", nullptr), "http://h/{SteamId}");
  // A slash in the id is encoded, so it cannot add a path segment to the address.
  EXPECT_EQ(*resolve_steamid_placeholder("{steamid}", json{{"steamId", "a~b/é"}}), "a~b%2F%C3%A9");
}

}  // namespace
}  // namespace brimo
