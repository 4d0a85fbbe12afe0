/*
 * Checks the relay's helpers for bytes and text, mostly as tables of input and expected output. On
 * the byte side they read protobuf varints and ack ids, build the ack frame and write masked
 * WebSocket frames. On the text side they take a room id from a URL, build the cookie header and
 * turn failed connections into log lines. Those lines show URL queries in the same redacted form
 * as redact_url_queries.
 */
#include "browser/relay_frames.hpp"

#include <gtest/gtest.h>

#include "browser/relay_socket.hpp"

namespace brimo::browser {
namespace {

// Building from integers keeps zero bytes, at which a plain string literal would end, and allows
// values above 0x7F without a narrowing error.
std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

// Each byte carries seven bits, lowest group first, and its high bit says that another follows:
// 0x96 0x01 is 22 + 1 * 128 = 150. Nine bytes fill 63 bits, so only the lowest bit of the tenth
// fits; that is why 0x01 and 0x7F give the same maximum there. A tenth byte that asks for an
// eleventh is refused.
TEST(RelayFrames, ReadVarint) {
  const std::string nine_ff(9, '\xFF');
  struct Case {
    std::string in;
    std::optional<std::pair<std::uint64_t, std::size_t>> want;
  } cases[] = {
      {bytes({0x96, 0x01}), std::pair<std::uint64_t, std::size_t>{150, 2}},
      {bytes({0x00}), std::pair<std::uint64_t, std::size_t>{0, 1}},
      {bytes({0x80}), std::nullopt},
      {"", std::nullopt},
      {nine_ff + bytes({0x01}), std::pair<std::uint64_t, std::size_t>{18446744073709551615ull, 10}},
      {nine_ff + bytes({0x7F}), std::pair<std::uint64_t, std::size_t>{18446744073709551615ull, 10}},
      {nine_ff + bytes({0x80}), std::nullopt},
      {bytes({0x05, 0xFF}), std::pair<std::uint64_t, std::size_t>{5, 1}},  // reads only what it needs
  };
  for (const auto& c : cases) EXPECT_EQ(read_varint(c.in), c.want) << testing::PrintToString(c.in);
}

// A protobuf tag is the field number times eight plus the wire type, so 0x08 is field 1 and 0x10
// is field 2, both varints. The id is field 2, and only a complete field 1 may stand before it.
// The search does not go past other fields, so 0x1A at the front ends it.
TEST(RelayFrames, AckIdOfLeadingFields) {
  struct Case {
    std::string frame;
    std::optional<std::uint64_t> id;
  } cases[] = {
      {bytes({0x08, 0x01, 0x10, 0x96, 0x01, 0x1A}), 150},
      {bytes({0x10, 0x05}), 5},
      {bytes({0x08, 0x80}), std::nullopt},              // truncated field 1
      {bytes({0x08, 0x01}), std::nullopt},              // nothing after it
      {bytes({0x1A, 0x00, 0x10, 0x05}), std::nullopt},  // another field first
      {bytes({0x10}), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(frame_ack_id(c.frame), c.id) << testing::PrintToString(c.frame);
}

TEST(RelayFrames, AckFrameBytes) {
  EXPECT_EQ(build_ack_frame(150), bytes({0x10, 0x96, 0x01, 0x32, 0x02, 0x70, 0x62, 0x3A, 0x03, 0x61, 0x63,
                                         0x6B, 0x42, 0x01, 0x2D}));
  // Zero is written out as a field of its own, although protobuf encoders often omit default
  // values.
  EXPECT_EQ(build_ack_frame(0),
            bytes({0x10, 0x00, 0x32, 0x02, 0x70, 0x62, 0x3A, 0x03, 0x61, 0x63, 0x6B, 0x42, 0x01, 0x2D}));
  const auto max = build_ack_frame(~0ull);
  // The largest id takes ten varint bytes; the other thirteen are its one-byte tag and the twelve
  // fixed bytes that follow.
  EXPECT_EQ(max.size(), 10u + 13u);
  // Skipping one byte steps over the tag to the id.
  EXPECT_EQ(read_varint(std::string_view(max).substr(1)), (std::pair<std::uint64_t, std::size_t>{~0ull, 10}));
}

// The relay frames its own messages: every length form, and the payload back after unmasking, also
// when the frame starts at an odd place in the outgoing buffer and the payload's length is no
// multiple of eight.
TEST(RelayFrames, MaskedBinaryFrame) {
  const std::array<unsigned char, 4> mask{0xA1, 0x02, 0xF3, 0x7C};
  // The first byte, 0x82, is a final frame with the binary opcode. The second has the mask bit
  // 0x80 plus the length up to 125, or 126 or 127 to announce a big-endian length of two or eight
  // bytes. The rows sit on both sides of each switch; 70001 is 0x011171 in the last three bytes of
  // its head.
  struct Case {
    std::size_t n;
    std::string head;  // the bytes before the mask
  } cases[] = {
      {0, bytes({0x82, 0x80})},
      {7, bytes({0x82, 0x87})},
      {125, bytes({0x82, 0x80 | 125})},
      {126, bytes({0x82, 0x80 | 126, 0x00, 126})},
      {65535, bytes({0x82, 0x80 | 126, 0xFF, 0xFF})},
      {65536, bytes({0x82, 0x80 | 127, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00})},
      {70001, bytes({0x82, 0x80 | 127, 0, 0, 0, 0, 0, 0x01, 0x11, 0x71})},
  };
  for (const auto& c : cases) {
    std::string payload(c.n, '\0');
    // The pattern changes from byte to byte, so a block that is shifted or masked out of step
    // cannot pass as correct.
    for (std::size_t i = 0; i < c.n; ++i) payload[i] = static_cast<char>(i * 31 + 7);
    std::string out = "xyz";  // what was queued before stays as it was
    append_masked_frame(out, 0x2, payload, mask);
    // This must stop the test on a mismatch, because substr below throws when its start lies
    // beyond the end.
    ASSERT_EQ(out.size(), 3 + c.head.size() + 4 + c.n) << c.n;
    EXPECT_EQ(out.substr(0, 3), "xyz");
    EXPECT_EQ(out.substr(3, c.head.size()), c.head) << c.n;
    EXPECT_EQ(out.substr(3 + c.head.size(), 4), std::string(mask.begin(), mask.end())) << c.n;
    std::string body = out.substr(3 + c.head.size() + 4);
    // XOR with the same key restores the payload. The key index counts from the start of the
    // payload, not of the buffer.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(body[i] ^ static_cast<char>(mask[i % 4]));
    EXPECT_EQ(body, payload) << c.n;
  }
}

// room_id, roomId and roomid are accepted as names, but not roomID, and only in the query, not in
// the path or fragment. An unusable value does not end the search: a%20b is passed over for
// roomid=9, and 129 characters are passed over for ok_-1, while 128 are still accepted.
TEST(RelayFrames, RoomIdFromUrl) {
  const std::string long_value(129, 'a');
  struct Case {
    std::string url;
    std::optional<std::string> id;
  } cases[] = {
      {"wss://h/ws?cursor=1&room_id=7312&x=2", "7312"},
      {"wss://h/ws?roomId=a%20b&roomid=9", "9"},
      {"wss://h/ws?roomID=5", std::nullopt},
      {"wss://h/ws?a=1#room_id=5", std::nullopt},
      {"wss://h/ws?room_id=" + long_value + "&roomId=ok_-1", "ok_-1"},
      {"wss://h/ws?room_id=" + std::string(128, 'b'), std::string(128, 'b')},
      {"wss://h/ws?room_id&room_id=", std::nullopt},
      {"wss://h/ws/room_id=5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(room_id_from_url(c.url), c.id) << c.url;
}

// An empty cookie counts as a missing one, and with neither present there is no header at all.
TEST(RelayFrames, CookieHeader) {
  using O = std::optional<std::string>;
  EXPECT_EQ(webcast_cookie_header(O("A"), O("B")), O("sessionid=A; ttwid=B;"));
  EXPECT_EQ(webcast_cookie_header(O(""), O("B")), O("ttwid=B;"));
  EXPECT_EQ(webcast_cookie_header(O("A"), std::nullopt), O("sessionid=A;"));
  EXPECT_EQ(webcast_cookie_header(std::nullopt, O("")), std::nullopt);
  // A semicolon or a line break would end the value early and start another cookie or header. The
  // explicit length of 3 keeps the zero byte inside its string.
  for (const std::string& bad : std::vector<std::string>{"a;b", "a\r\nX: y", "a b", "\"a\"", "a,b",
                                                         std::string("a\0b", 3), "caf\xC3\xA9"})
    EXPECT_FALSE(cookie_value_ok(bad)) << testing::PrintToString(bad);
  EXPECT_TRUE(cookie_value_ok("1%7C9f-AZ_z.=/+:"));
}

// A question mark counts only after "://" in the same word, and everything from there to the next
// space or quote is replaced. A fragment or a control character does not end the address, so
// c\x01#d disappears whole.
TEST(RelayFrames, RedactUrlQueries) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"GET wss://h/ws?x=1&y=2 HTTP", "GET wss://h/ws?<REDACTED> HTTP"},
      {"see wss://h/p#f?q=1", "see wss://h/p#f?<REDACTED>"},
      {"no address? here?x=1", "no address? here?x=1"},
      {"\"https://a/b?t=1\" and 'http://c?d' \\ x",
       "\"https://a/b?<REDACTED>\" and 'http://c?<REDACTED>' \\ x"},
      {"a://b?c\x01#d e", "a://b?<REDACTED> e"},
      {"://?", "://?<REDACTED>"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_url_queries(c.in), c.out) << c.in;
}

// Headers with the same name in any case are listed together, so the second server line moves up
// beside the first. Set-Cookie loses its whole value, Location only its query, and a value with a
// control character is shown as binary. The word Forbidden is derived from the status, as nothing
// else here supplies it.
TEST(RelayFrames, RefusedHandshakeLines) {
  HttpRefusal r;
  r.status = 403;
  r.headers = {{"Server", "edge"},
               {"Set-Cookie", "sessionid=secret1"},
               {"Location", "https://x/y?sig=s3"},
               {"X-Bin", "a\x01z"},
               {"server", "second"}};
  const auto lines = webcast_refusal_lines(r);
  const std::vector<std::string> want = {
      "[relay] TikTok respondeu HTTP 403 Forbidden (esperado 101). Headers:",
      "[relay]   Server: edge",
      "[relay]   server: second",
      "[relay]   Set-Cookie: <REDACTED>",
      "[relay]   Location: https://x/y?<REDACTED>",
      "[relay]   X-Bin: <binario>",
      "[relay] resposta sem corpo",
  };
  EXPECT_EQ(lines, want);

  HttpRefusal big;
  big.status = 599;
  // 0xFF is never valid in UTF-8, so it is logged as U+FFFD, which takes three bytes. The line
  // reports the original 3001 bytes but shows 1500 characters: the replacement and 1499 of the
  // x's.
  big.body = "\xFF" + std::string(3000, 'x');
  const auto b = webcast_refusal_lines(big);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_NE(b[0].find("HTTP 599 "), std::string::npos);
  const std::string prefix = "[relay] corpo da resposta (3001 bytes): \xEF\xBF\xBD";
  ASSERT_EQ(b[1].rfind(prefix, 0), 0u);
  EXPECT_EQ(b[1].size(), prefix.size() + 1499);
  EXPECT_EQ(webcast_connect_error_line("refused wss://h?x"),
            "[relay] erro de conexao (nao-HTTP): refused wss://h?<REDACTED>");
}

}  // namespace
}  // namespace brimo::browser
