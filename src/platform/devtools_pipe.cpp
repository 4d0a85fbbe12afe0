/*
 * Exchanges DevTools messages with the browser over two descriptors. call() stores a pending entry
 * under a new id, queues the command and sleeps on a timer; write_loop() sends the queue one
 * message at a time. read_loop() cuts the input at NUL bytes and passes each message to
 * dispatch(), which wakes the matching call or hands an event to the handler. When reading ends,
 * the calls still waiting fail and on_closed runs.
 */
#include "platform/devtools_pipe.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>

namespace brimo::platform {

namespace asio = boost::asio;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// The two stream descriptors take ownership of the descriptors passed in. The object must be held
// by a shared_ptr, because its coroutines call shared_from_this().
DevToolsPipe::DevToolsPipe(asio::any_io_executor ex, int command_fd, int message_fd)
    : strand_(asio::make_strand(ex)), out_(strand_, command_fd), in_(strand_, message_fd) {}

void DevToolsPipe::start(EventHandler on_event, std::function<void()> on_closed) {
  // Both handlers are in place before the loop that uses them is spawned.
  on_event_ = std::move(on_event);
  on_closed_ = std::move(on_closed);
  asio::co_spawn(strand_, read_loop(), asio::detached);
}

runtime::awaitable<void> DevToolsPipe::read_loop() {
  // Keeps the object alive while the loop runs, so dropping the last outside pointer does not end
  // it; a read error or close() does.
  auto self = shared_from_this();
  std::string message;
  bool skipping = false;
  std::vector<char> buf(64 * 1024);
  while (true) {
    auto [ec, n] = co_await in_.async_read_some(asio::buffer(buf), use_tuple);
    if (ec) break;
    std::size_t from = 0;
    // One read may hold several messages or part of one. For the 13 bytes {"id":1}, NUL, {"me the
    // NUL is at i = 8: the first 8 bytes are dispatched, from becomes 9, and the last 4 wait in
    // message for the next read.
    for (std::size_t i = 0; i < n; ++i) {
      if (buf[i] != '\0') continue;
      if (!skipping) {
        message.append(buf.data() + from, i - from);
        dispatch(message);
      }
      message.clear();
      skipping = false;
      from = i + 1;
    }
    if (!skipping) {
      message.append(buf.data() + from, n - from);
      if (message.size() > kMaxMessage) {
        skipping = true;  // the rest up to its NUL is dropped
        message.clear();
      }
    }
  }
  // Pending calls get their error before on_closed runs, and closed_ makes later calls fail at
  // once.
  fail_all("o navegador de captura encerrou o canal DevTools");
  if (auto f = std::exchange(on_closed_, nullptr)) f();
}

void DevToolsPipe::dispatch(std::string_view text) {
  // Parsing without exceptions yields a discarded value for malformed text, which is no object and
  // so is dropped.
  json m = json::parse(text, nullptr, false);
  if (!m.is_object()) return;
  auto id = m.find("id");
  if (id != m.end() && id->is_number_unsigned()) {
    auto it = pending_.find(id->get<std::uint64_t>());
    // No entry is left when the call has already timed out, so a late answer is ignored.
    if (it == pending_.end()) return;
    auto p = it->second;
    pending_.erase(it);
    auto err = m.find("error");
    if (err != m.end()) {
      const std::string msg = err->is_object() && err->contains("message") && (*err)["message"].is_string()
                                  ? (*err)["message"].get<std::string>()
                                  : err->dump();
      p->answer = std::unexpected(msg);
    } else {
      auto r = m.find("result");
      // An answer without a result counts as success with an empty object.
      p->answer = r != m.end() ? *r : json::object();
    }
    // Cancelling the timer is what wakes the waiting call; the answer has to be set before.
    p->done.cancel();
    return;
  }
  auto method = m.find("method");
  if (method == m.end() || !method->is_string() || !on_event_) return;
  auto s = m.find("sessionId");
  auto params = m.find("params");
  on_event_(method->get<std::string>(),
            s != m.end() && s->is_string() ? s->get<std::string>() : std::string(),
            params != m.end() ? params->dump() : std::string("{}"));
}

void DevToolsPipe::fail_all(const std::string& why) {
  closed_ = true;
  for (auto& [id, p] : pending_) {
    p->answer = std::unexpected(why);
    p->done.cancel();
  }
  pending_.clear();
}

runtime::awaitable<void> DevToolsPipe::write_loop() {
  auto self = shared_from_this();
  writing_ = true;
  while (!writes_.empty()) {
    // The buffer only points at the front string, so it stays queued until the write ends;
    // push_back on a deque leaves it in place.
    auto [ec, n] = co_await asio::async_write(out_, asio::buffer(writes_.front()), use_tuple);
    writes_.pop_front();
    if (ec) {
      // Calls whose commands are dropped here end by their timeout or when reading ends.
      writes_.clear();
      break;
    }
  }
  writing_ = false;
}

runtime::awaitable<std::expected<json, std::string>> DevToolsPipe::call(std::string method, json params,
                                                                        std::string session,
                                                                        std::chrono::milliseconds timeout) {
  auto self = shared_from_this();
  co_await asio::dispatch(strand_, asio::use_awaitable);
  if (closed_) co_return std::unexpected(std::string("canal DevTools fechado"));
  const std::uint64_t id = next_id_++;
  json m = json::object();
  m["id"] = id;
  m["method"] = method;
  m["params"] = std::move(params);
  if (!session.empty()) m["sessionId"] = session;
  auto p = std::make_shared<Pending>(strand_);
  pending_[id] = p;
  // dump() escapes control characters, so the only NUL byte is the one that ends the message.
  writes_.push_back(m.dump() + std::string(1, '\0'));
  if (!writing_) {
    // Set before the loop first runs, so another call does not spawn a second writer whose bytes
    // could mix with the first.
    writing_ = true;
    asio::co_spawn(strand_, write_loop(), asio::detached);
  }
  p->done.expires_after(timeout);
  co_await p->done.async_wait(use_tuple);
  // The wait ends the same way on expiry and on cancel(); only a set answer tells them apart. The
  // local shared_ptr keeps the entry alive after it has left the map.
  if (!p->answer) {
    pending_.erase(id);
    co_return std::unexpected(method + ": sem resposta em " + std::to_string(timeout.count()) + " ms");
  }
  co_return std::move(*p->answer);
}

void DevToolsPipe::close() {
  asio::dispatch(strand_, [self = shared_from_this()] {
    boost::system::error_code ec;
    // Closing the input cancels the outstanding read, so read_loop() leaves its loop and does the
    // final clean-up.
    self->in_.close(ec);
    self->out_.close(ec);
  });
}

}  // namespace brimo::platform
