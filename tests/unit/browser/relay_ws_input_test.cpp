// The relay's own WebSocket reading: frames parsed out of whatever arrived, and the opening
// handshake's answer checked.
#include "browser/relay_ws_input.hpp"

#include <gtest/gtest.h>

#include "browser/relay_socket.hpp"

namespace brimo::browser {
namespace {

namespace bws = boost::beast::websocket;
namespace http = boost::beast::http;

// One server frame (never masked): first byte as given, the shortest length form unless `len_form`
// asks for the 16- or 64-bit one.
std::string frame(unsigned first, std::string_view payload, int len_form = 0) {
  // The caller gives the whole first byte: the top bit marks the last fragment, three reserved
  // bits follow, and the low four are the opcode. So 0x82 is a whole binary message, 0x02 opens a
  // fragmented one, 0x80 ends it, and 0xC2 is 0x82 with a reserved bit set.
  std::string f(1, static_cast<char>(first));
  const std::uint64_t n = payload.size();
  // Forcing a form spells a length in more bytes than it needs, which the reader has to refuse:
  // "short" with 16 goes out as 126, 0, 5.
  if (len_form == 0 && n < 126) {
    f.push_back(static_cast<char>(n));
  } else if (len_form == 16 || (len_form == 0 && n <= 0xFFFF)) {
    // 126 says that two length bytes follow, high byte first: 300 becomes 0x01 0x2C. The top bit
    // of this second byte would announce a mask, so it stays clear in each form.
    f.push_back(126);
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n));
  } else {
    f.push_back(127);
    // Each cast keeps the low eight bits of the shifted length, so 70000 goes out as five zero
    // bytes and then 0x01 0x11 0x70.
    for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<char>(n >> s));
  }
  return f + std::string(payload);
}

std::string close_frame(std::uint16_t code, std::string_view why) {
  // The braces make a string of these two characters; parentheses would ask for a count and a fill
  // character. The code goes high byte first, 1000 as 0x03 0xE8.
  std::string p{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  return frame(0x88, p + std::string(why));
}

// What the input yields, in order, as one line each; it stops at the first fault or at the end.
// `chunk` feeds the bytes that many at a time, as reads of that size would bring them.
std::vector<std::string> events(std::string_view wire, std::size_t max = 1 << 20, std::size_t chunk = 0) {
  WsInput in(max);
  // The loop owns these buffers and the reader fills them, so a message in fragments can build up
  // here over several calls, with a ping in between.
  boost::beast::flat_buffer message;
  std::string ping, pending;
  std::vector<std::string> out;
  std::size_t fed = 0;
  // A chunk of 0 means one read with everything. An empty wire leaves it at 0, which does no harm,
  // as the end check below returns before anything is fed.
  if (chunk == 0) chunk = wire.size();
  while (true) {
    const auto s = in.next(pending, message, ping);
    // Used bytes are dropped whatever the outcome, before the switch, so that no byte is parsed
    // twice.
    pending.erase(0, s.used);
    switch (s.got) {
      case WsInput::Got::message:
        out.push_back(std::string(in.text() ? "text " : "binary ") + boost::beast::buffers_to_string(message.data()));
        // Emptied once its text is copied out, so that the next line shows its own message alone.
        message.clear();
        // Goes back to the while loop without feeding more: one read may hold several frames, and
        // those are drained before the next read is simulated.
        continue;
      case WsInput::Got::ping:
        out.push_back("ping " + ping);
        continue;
      case WsInput::Got::close:
        out.push_back("close " + std::to_string(in.reason().code) + " " +
                      std::string(in.reason().reason.data(), in.reason().reason.size()));
        continue;
      case WsInput::Got::error:
        out.push_back("fault " + s.ec.message() + " " + std::to_string(s.answer_code));
        return out;
      case WsInput::Got::need_more:
        // Leaves only the switch; this is the one outcome that goes on to the feeding below.
        break;
    }
    if (fed == wire.size()) {
      // The number is the bytes held, not the bytes missing: a 304-byte frame cut at 40 gives 40,
      // which also shows that nothing of a partial frame was used up.
      if (!pending.empty()) out.push_back("waiting for " + std::to_string(pending.size()) + " bytes more of a frame");
      return out;
    }
    const std::size_t n = std::min(chunk, wire.size() - fed);
    pending.append(wire.substr(fed, n));
    fed += n;
  }
}

// Builds the same line as the error branch of events(), so a row can name the error and the
// answering code instead of spelling out the library's text.
std::string fault(bws::error e, int code) {
  return "fault " + boost::beast::error_code(e).message() + " " + std::to_string(code);
}

TEST(RelayWsInput, FramesOfABlock) {
  // The sizes pick the length form in frame(): 300 is over 125 and takes 16 bits, 70000 is over
  // 65535 and takes 64.
  const std::string big(300, 'b'), huge(70000, 'h');
  struct Case {
    const char* what;
    // Wire bytes written as a literal with zeros in it need their length passed along, or the
    // string would end at the first zero.
    std::string wire;
    // Limits the whole message, not one frame: two fragments of 6 bytes each fit under 10, but
    // their sum of 12 does not. A message of exactly 10 passes.
    std::size_t max = 1 << 20;
    std::vector<std::string> want;
  } cases[] = {
      {"two messages in one block", frame(0x82, "one") + frame(0x82, "two"), 1 << 20, {"binary one", "binary two"}},
      {"empty message", frame(0x82, ""), 1 << 20, {"binary "}},
      {"16-bit length", frame(0x82, big), 1 << 20, {"binary " + big}},
      {"64-bit length", frame(0x82, huge), 1 << 20, {"binary " + huge}},
      {"fragments around a ping and a pong",
       frame(0x01, "he") + frame(0x89, "p1") + frame(0x8A, "") + frame(0x80, "llo") + frame(0x82, "x"),
       1 << 20,
       {"ping p1", "text hello", "binary x"}},
      {"Close with code and reason", close_frame(1000, "bye"), 1 << 20, {"close 1000 bye"}},
      {"Close without a body", frame(0x88, ""), 1 << 20, {"close 0 "}},
      {"a frame not yet whole", frame(0x82, "ok") + frame(0x82, big).substr(0, 40), 1 << 20,
       {"binary ok", "waiting for 40 bytes more of a frame"}},
      {"at the limit", frame(0x82, std::string(10, 'x')), 10, {"binary xxxxxxxxxx"}},
      // Faults, each with the code of the Close that answers it.
      {"over the limit, refused from the header alone", frame(0x82, std::string(11, 'x')).substr(0, 2), 10,
       {fault(bws::error::message_too_big, 1009)}},
      {"over the limit across fragments", frame(0x02, "123456") + frame(0x80, "789012"), 10,
       {fault(bws::error::message_too_big, 1009)}},
      {"masked by the server", std::string("\x82\x81\x01\x02\x03\x04x", 7), 1 << 20,
       {fault(bws::error::bad_masked_frame, 1002)}},
      {"reserved bit (no extension agreed)", frame(0xC2, "z"), 1 << 20, {fault(bws::error::bad_reserved_bits, 1002)}},
      {"unknown opcode", frame(0x83, "z"), 1 << 20, {fault(bws::error::bad_opcode, 1002)}},
      {"continuation with nothing to continue", frame(0x80, "z"), 1 << 20,
       {fault(bws::error::bad_continuation, 1002)}},
      {"new message inside a fragmented one", frame(0x02, "a") + frame(0x82, "b"), 1 << 20,
       {fault(bws::error::bad_data_frame, 1002)}},
      {"fragmented ping", frame(0x09, "p"), 1 << 20, {fault(bws::error::bad_control_fragment, 1002)}},
      {"ping over 125 bytes", frame(0x89, std::string(126, 'p')), 1 << 20, {fault(bws::error::bad_control_size, 1002)}},
      {"16-bit form for a short length", frame(0x82, "short", 16), 1 << 20, {fault(bws::error::bad_size, 1002)}},
      {"64-bit form for a 16-bit length", frame(0x82, big, 64), 1 << 20, {fault(bws::error::bad_size, 1002)}},
      {"64-bit length with the top bit set", std::string("\x82\x7F\x80\0\0\0\0\0\0\0", 10), 1 << 20,
       {fault(bws::error::bad_size, 1002)}},
      {"Close of one byte", frame(0x88, "x"), 1 << 20, {fault(bws::error::bad_close_size, 1002)}},
      {"Close with a reserved code", close_frame(1005, ""), 1 << 20, {fault(bws::error::bad_close_code, 1002)}},
      {"Close with an unassigned code", close_frame(2000, ""), 1 << 20, {fault(bws::error::bad_close_code, 1002)}},
      {"Close with a reason that is not UTF-8", close_frame(1000, "\xC3("), 1 << 20,
       {fault(bws::error::bad_close_payload, 1002)}},
  };
  for (const auto& c : cases) EXPECT_EQ(events(c.wire, c.max), c.want) << c.what;
}

// However the bytes are split over reads, the same messages come out, each whole.
TEST(RelayWsInput, AnySplitOverReadsYieldsTheSameMessages) {
  // Holds a 7-bit, a 16-bit and a 64-bit length, and a ping between two fragments, so small reads
  // cut through each kind of header.
  const std::string wire = frame(0x82, "first") + frame(0x02, std::string(200, 'f')) + frame(0x89, "hb") +
                           frame(0x80, "end") + frame(0x82, std::string(70000, 'q')) + close_frame(1001, "away");
  const auto whole = events(wire);
  // Five events: two messages, the ping between them, the long message and the Close. Without this
  // check a broken reader could fail the same way for each split and still compare equal.
  ASSERT_EQ(whole.size(), 5u);
  // One byte at a time stops inside every header; 4096 brings the first four frames, 220 bytes
  // together, and the start of the fifth in one read.
  for (std::size_t chunk : {1u, 2u, 3u, 7u, 100u, 4096u}) EXPECT_EQ(events(wire, 1 << 20, chunk), whole) << chunk;
}

TEST(RelayWsHandshake, AcceptKeyAndAnswerChecks) {
  // The example of RFC 6455, section 1.3.
  EXPECT_EQ(websocket_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  const std::array<unsigned char, 16> nonce{'t', 'h', 'e', ' ', 's', 'a', 'm', 'p', 'l', 'e', ' ', 'n', 'o', 'n', 'c', 'e'};
  // Sixteen bytes make 24 base64 characters with two of padding. The key is checked against a
  // fixed nonce, so the result can be known beforehand.
  EXPECT_EQ(websocket_key(nonce), "dGhlIHNhbXBsZSBub25jZQ==");

  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  auto good = [] {
    bws::response_type r;
    r.result(http::status::switching_protocols);
    // Beast writes a version as major times ten plus minor, so 11 is HTTP/1.1 and the 10 in the
    // table is HTTP/1.0.
    r.version(11);
    // The odd case here and the second place of Upgrade in the Connection list are deliberate
    // inputs: the check must ignore case and search the list.
    r.set(http::field::upgrade, "WebSocket");
    r.set(http::field::connection, "keep-alive, Upgrade");
    r.set(http::field::sec_websocket_accept, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    return r;
  };
  struct Case {
    const char* what;
    // Spoils one thing in an answer that is otherwise good, so the expected error can come from
    // that one alone.
    std::function<void(bws::response_type&)> change;
    boost::beast::error_code want;
  } cases[] = {
      {"a good answer", [](auto&) {}, {}},
      {"refused", [](auto& r) { r.result(http::status::forbidden); }, bws::error::upgrade_declined},
      {"HTTP/1.0", [](auto& r) { r.version(10); }, bws::error::bad_http_version},
      {"no Connection", [](auto& r) { r.erase(http::field::connection); }, bws::error::no_connection},
      {"Connection without upgrade", [](auto& r) { r.set(http::field::connection, "close"); },
       bws::error::no_connection_upgrade},
      {"no Upgrade", [](auto& r) { r.erase(http::field::upgrade); }, bws::error::no_upgrade},
      {"Upgrade to something else", [](auto& r) { r.set(http::field::upgrade, "h2c"); },
       bws::error::no_upgrade_websocket},
      {"no accept key", [](auto& r) { r.erase(http::field::sec_websocket_accept); }, bws::error::no_sec_accept},
      {"another key's accept", [](auto& r) { r.set(http::field::sec_websocket_accept, "AAAAAAAAAAAAAAAAAAAAAAAAAAA="); },
       bws::error::bad_sec_accept},
  };
  for (const auto& c : cases) {
    // A new answer for each row, or the damage of one row would carry over into the next.
    auto r = good();
    c.change(r);
    EXPECT_EQ(check_upgrade(r, key), c.want) << c.what;
  }
}

}  // namespace
}  // namespace brimo::browser
