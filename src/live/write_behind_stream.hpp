#pragma once
// A write-behind layer under a WebSocket stream: a write is copied into a bounded buffer and answered at
// once, while one socket write at a time carries everything gathered so far. Frames written while the
// socket is busy, or while the writer holds the layer corked, therefore leave together in a single
// write. When the buffer is full a write waits for room, so a peer that stops reading still holds up
// its writer, with at most twice `limit` bytes held. All of it runs on the stream's executor (a
// strand): nothing here is locked.
#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace brimo {

template <class Next>
class WriteBehindStream {
  // What an unfinished socket write touches lives here, so that it outlives the stream.
  struct Shared {
    Shared(const typename Next::executor_type& ex, std::size_t limit) : limit(limit), room(ex) {
      room.expires_at(boost::asio::steady_timer::time_point::max());
    }
    std::size_t limit;
    std::vector<char> front;  // being written
    std::vector<char> back;   // gathering
    bool writing = false;
    bool corked = false;
    bool gone = false;  // the stream was destroyed
    boost::system::error_code error;
    // Waited on by a write that found the buffer full and by a flush; cancelled whenever a socket
    // write ends.
    boost::asio::steady_timer room;
  };

 public:
  using executor_type = typename Next::executor_type;
  using next_layer_type = Next;

  template <class... Args>
  explicit WriteBehindStream(std::size_t limit, Args&&... args)
      : next_(std::forward<Args>(args)...),
        shared_(std::make_shared<Shared>(next_.get_executor(), std::max<std::size_t>(limit, 1))) {}
  ~WriteBehindStream() {
    shared_->gone = true;
    shared_->room.cancel();
  }
  WriteBehindStream(const WriteBehindStream&) = delete;
  WriteBehindStream& operator=(const WriteBehindStream&) = delete;

  executor_type get_executor() { return next_.get_executor(); }
  Next& next_layer() { return next_; }
  const Next& next_layer() const { return next_; }
  // While corked, what is written waits in the buffer (until it is full) for uncork(), which sends it.
  void cork() { shared_->corked = true; }
  void uncork() {
    shared_->corked = false;
    start_write();
  }

  // Bytes taken and not yet written.
  std::size_t buffered() const { return shared_->front.size() + shared_->back.size(); }

  template <class MutableBufferSequence, class Token>
  auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
    return next_.async_read_some(buffers, std::forward<Token>(token));
  }

  template <class ConstBufferSequence, class Token>
  auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        WriteOp<ConstBufferSequence>{this, shared_, buffers}, token, next_);
  }

  // Completes once everything taken has been written, or with the error that ended the writing.
  template <class Token>
  auto async_flush(Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code)>(FlushOp{this, shared_}, token, next_);
  }

 private:
  // The operations reach the stream only while it exists (`gone` unset).
  template <class Buffers>
  struct WriteOp {
    WriteBehindStream* s;
    std::shared_ptr<Shared> shared;
    Buffers buffers;
    bool started = false;
    template <class Self>
    void operator()(Self& self, boost::system::error_code = {}) {
      if (!started) {
        started = true;  // never answered inside the call that started it
        boost::asio::post(s->next_.get_executor(), std::move(self));
        return;
      }
      auto& sh = *shared;
      if (sh.gone) return self.complete(boost::asio::error::operation_aborted, 0);
      if (sh.error) return self.complete(sh.error, 0);
      const std::size_t size = boost::asio::buffer_size(buffers);
      if (size == 0) return self.complete({}, 0);
      if (sh.back.size() >= sh.limit) {
        sh.room.async_wait(std::move(self));
        return;
      }
      const std::size_t n = std::min(size, sh.limit - sh.back.size());
      const std::size_t at = sh.back.size();
      sh.back.resize(at + n);
      boost::asio::buffer_copy(boost::asio::buffer(sh.back.data() + at, n), buffers);
      if (!sh.corked || sh.back.size() >= sh.limit) s->start_write();
      self.complete({}, n);
    }
  };

  struct FlushOp {
    WriteBehindStream* s;
    std::shared_ptr<Shared> shared;
    bool started = false;
    template <class Self>
    void operator()(Self& self, boost::system::error_code = {}) {
      if (!started) {
        started = true;
        boost::asio::post(s->next_.get_executor(), std::move(self));
        return;
      }
      auto& sh = *shared;
      if (sh.gone) return self.complete(boost::asio::error::operation_aborted);
      if (sh.error || (!sh.writing && sh.back.empty())) return self.complete(sh.error);
      s->start_write();  // a flush does not wait for uncork()
      sh.room.async_wait(std::move(self));
    }
  };

  void start_write() {
    auto& sh = *shared_;
    if (sh.writing || sh.back.empty() || sh.error) return;
    std::swap(sh.front, sh.back);
    sh.writing = true;
    boost::asio::async_write(next_, boost::asio::buffer(sh.front),
                             [this, keep = shared_](boost::system::error_code ec, std::size_t) {
                               keep->writing = false;
                               keep->front.clear();
                               if (ec && !keep->error) keep->error = ec;
                               keep->room.cancel();
                               if (keep->gone) return;
                               if (keep->error) {
                                 keep->back.clear();
                                 return;
                               }
                               if (keep->back.empty()) release_idle();
                               if (!keep->corked || keep->back.size() >= keep->limit) start_write();
                             });
  }

  // A burst of big frames leaves big buffers behind; an idle connection gives them back.
  void release_idle() {
    constexpr std::size_t kKeep = 4096;
    auto& sh = *shared_;
    if (sh.front.capacity() > kKeep) std::vector<char>().swap(sh.front);
    if (sh.back.capacity() > kKeep) std::vector<char>().swap(sh.back);
  }

  Next next_;
  std::shared_ptr<Shared> shared_;
};

namespace detail {
template <class Next>
struct WriteBehindTeardownOp {
  WriteBehindStream<Next>& s;
  boost::beast::role_type role;
  int step = 0;
  template <class Self>
  void operator()(Self& self, boost::system::error_code ec = {}) {
    switch (step) {
      case 0:
        step = 1;
        s.async_flush(std::move(self));  // the close frame is still in the buffer
        return;
      case 1: {
        step = 2;
        using boost::beast::websocket::async_teardown;
        async_teardown(role, s.next_layer(), std::move(self));
        return;
      }
      default:
        self.complete(ec);
    }
  }
};
}  // namespace detail

// Found by the WebSocket stream through argument-dependent lookup when it shuts its connection down.
template <class Next>
void teardown(boost::beast::role_type role, WriteBehindStream<Next>& s, boost::system::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, s.next_layer(), ec);
}

template <class Next, class TeardownHandler>
void async_teardown(boost::beast::role_type role, WriteBehindStream<Next>& s, TeardownHandler&& handler) {
  boost::asio::async_compose<TeardownHandler, void(boost::system::error_code)>(
      detail::WriteBehindTeardownOp<Next>{s, role}, handler, s.next_layer());
}

}  // namespace brimo
