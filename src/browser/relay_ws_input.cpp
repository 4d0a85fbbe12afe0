#include "browser/relay_ws_input.hpp"

#include <boost/asio/buffer.hpp>
#include <cstring>

#include "core/text.hpp"

namespace brimo::browser {

namespace bws = boost::beast::websocket;

namespace {

// The codes a Close may carry on the wire: the reserved and unassigned ranges are not among them.
bool close_code_ok(std::uint16_t c) {
  if (c < 1000 || (c >= 1016 && c <= 2999)) return false;
  return c != 1004 && c != 1005 && c != 1006 && c != 1014 && c != 1015;
}

}  // namespace

WsInput::Step WsInput::next(std::string_view in, boost::beast::flat_buffer& message, std::string& ping) {
  const auto fail = [](bws::error e, std::uint16_t code) {
    Step s;
    s.got = Got::error;
    s.ec = e;
    s.answer_code = code;
    return s;
  };
  const auto done = [](Got g, std::size_t used) {
    Step s;
    s.got = g;
    s.used = used;
    return s;
  };
  std::size_t pos = 0;
  while (true) {
    const auto* p = reinterpret_cast<const unsigned char*>(in.data()) + pos;
    const std::size_t avail = in.size() - pos;
    if (avail < 2) return done(Got::need_more, pos);
    const bool fin = (p[0] & 0x80) != 0;
    const unsigned op = p[0] & 0x0F;
    std::uint64_t len = p[1] & 0x7F;
    std::size_t head = 2;
    // No extension was agreed, so the reserved bits stay clear; a server never masks.
    if (p[0] & 0x70) return fail(bws::error::bad_reserved_bits, bws::close_code::protocol_error);
    if (p[1] & 0x80) return fail(bws::error::bad_masked_frame, bws::close_code::protocol_error);
    const bool control = op >= 8;
    if (op > 10 || (op > 2 && op < 8)) return fail(bws::error::bad_opcode, bws::close_code::protocol_error);
    if (control && !fin) return fail(bws::error::bad_control_fragment, bws::close_code::protocol_error);
    if (control && len > 125) return fail(bws::error::bad_control_size, bws::close_code::protocol_error);
    if (len == 126) {
      if (avail < 4) return done(Got::need_more, pos);
      len = (std::uint64_t{p[2]} << 8) | p[3];
      head = 4;
      if (len < 126) return fail(bws::error::bad_size, bws::close_code::protocol_error);
    } else if (len == 127) {
      if (avail < 10) return done(Got::need_more, pos);
      len = 0;
      for (int i = 2; i < 10; ++i) len = (len << 8) | p[i];
      head = 10;
      if (len <= 0xFFFF || (len >> 63) != 0) return fail(bws::error::bad_size, bws::close_code::protocol_error);
    }
    if (!control) {
      if (op == 0 && !in_message_) return fail(bws::error::bad_continuation, bws::close_code::protocol_error);
      if (op != 0 && in_message_) return fail(bws::error::bad_data_frame, bws::close_code::protocol_error);
      const std::size_t so_far = op == 0 ? size_ : 0;
      if (len > max_ - so_far) return fail(bws::error::message_too_big, bws::close_code::too_big);
    }
    if (avail - head < len) return done(Got::need_more, pos);
    const std::string_view payload(in.data() + pos + head, static_cast<std::size_t>(len));
    pos += head + static_cast<std::size_t>(len);
    switch (op) {
      case 9:
        ping.assign(payload);
        return done(Got::ping, pos);
      case 10:
        continue;  // no ping of ours waits for it
      case 8: {
        if (payload.size() == 1) return fail(bws::error::bad_close_size, bws::close_code::protocol_error);
        bws::close_reason r;
        if (payload.size() >= 2) {
          const auto code = static_cast<std::uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                                       static_cast<unsigned char>(payload[1]));
          if (!close_code_ok(code)) return fail(bws::error::bad_close_code, bws::close_code::protocol_error);
          const std::string_view why = payload.substr(2);
          if (!text::is_valid_utf8(why)) return fail(bws::error::bad_close_payload, bws::close_code::protocol_error);
          r.code = code;
          r.reason.assign(why.data(), why.size());
        }
        reason_ = r;
        return done(Got::close, pos);
      }
      default:
        break;
    }
    if (op != 0) {
      text_ = op == 1;
      size_ = 0;
    }
    if (!payload.empty()) {
      auto b = message.prepare(payload.size());
      std::memcpy(b.data(), payload.data(), payload.size());
      message.commit(payload.size());
    }
    size_ += payload.size();
    in_message_ = !fin;
    if (fin) return done(Got::message, pos);
  }
}

}  // namespace brimo::browser
