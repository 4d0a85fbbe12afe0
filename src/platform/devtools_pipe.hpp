#pragma once
// A client of the DevTools protocol over Chromium's pipe: NUL-separated JSON messages, commands
// matched to their answers by id, flattened sessions (a "sessionId" beside the id), and every event
// delivered on one strand. A message over 8 MiB is skipped unread.
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/json.hpp"
#include "core/runtime.hpp"

namespace brimo::platform {

class DevToolsPipe : public std::enable_shared_from_this<DevToolsPipe> {
 public:
  // (method, session id or "", the params object as JSON text)
  using EventHandler = std::function<void(const std::string&, const std::string&, const std::string&)>;
  static constexpr std::size_t kMaxMessage = 8u << 20;

  DevToolsPipe(boost::asio::any_io_executor ex, int command_fd, int message_fd);
  // Starts reading; `on_closed` runs once when the pipe ends (the browser has gone).
  void start(EventHandler on_event, std::function<void()> on_closed);
  // Sends a command and waits for its answer's "result" (or its "error" message as the error).
  runtime::awaitable<std::expected<json, std::string>> call(
      std::string method, json params, std::string session = {},
      std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void close();
  const boost::asio::strand<boost::asio::any_io_executor>& strand() const { return strand_; }

 private:
  struct Pending {
    explicit Pending(boost::asio::any_io_executor ex) : done(ex) {}
    boost::asio::steady_timer done;
    std::optional<std::expected<json, std::string>> answer;
  };
  runtime::awaitable<void> read_loop();
  runtime::awaitable<void> write_loop();
  void dispatch(std::string_view message);
  void fail_all(const std::string& why);

  boost::asio::strand<boost::asio::any_io_executor> strand_;
  boost::asio::posix::stream_descriptor out_;  // to the browser
  boost::asio::posix::stream_descriptor in_;   // from the browser
  EventHandler on_event_;
  std::function<void()> on_closed_;
  std::map<std::uint64_t, std::shared_ptr<Pending>> pending_;
  std::uint64_t next_id_ = 1;
  std::deque<std::string> writes_;
  bool writing_ = false;
  bool closed_ = false;
};

}  // namespace brimo::platform
