#pragma once
// The incoming half of a client WebSocket (RFC 6455), over bytes already read: frames parsed out of
// the read buffer, fragments joined into messages, pings and the Close handed back to be answered.
// The relay parses here rather than through Beast's stream so that a burst of frames that arrived
// in one read is taken in one pass, without a round of the scheduler for each frame.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brimo::browser {

class WsInput {
 public:
  explicit WsInput(std::size_t max_message) : max_(max_message) {}

  enum class Got { need_more, message, ping, close, error };
  struct Step {
    Got got = Got::need_more;
    std::size_t used = 0;                   // bytes of the input taken: whole frames only
    boost::beast::error_code ec;            // with Got::error
    std::uint16_t answer_code = 0;          // with Got::error: the code of the Close sent in answer
  };

  // Takes the frames at the start of `in` up to the first one that ends a message, is a ping or a
  // Close, or is at fault. A message's payload is appended to `message` (fragment by fragment, so
  // a message split over several reads keeps its start there); a ping's payload is put in `ping`.
  // A frame too large for the message limit is refused from its header, before its payload is
  // waited for.
  Step next(std::string_view in, boost::beast::flat_buffer& message, std::string& ping);

  // Whether the last message was text; the Close's code and reason once one came.
  bool text() const { return text_; }
  const boost::beast::websocket::close_reason& reason() const { return reason_; }

 private:
  std::size_t max_;
  bool in_message_ = false;  // a fragmented message is under way
  bool text_ = false;
  std::size_t size_ = 0;  // of the message so far
  boost::beast::websocket::close_reason reason_;
};

}  // namespace brimo::browser
