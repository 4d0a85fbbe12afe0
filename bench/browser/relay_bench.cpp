// The webcast relay on loopback: frames from a stand-in webcast server through the host's webcast
// connection and forwarder to a stand-in relay route, next to a bare Beast-to-Beast forward between
// the same two servers in the same run. Prints frames per second (goal: at least 0.8 x the bare
// forward) and the latency at 1,000 frames/s (p50, p99; goal: p99 under 5 ms).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "browser/relay_env.hpp"
#include "browser/relay_frames.hpp"
#include "browser/relay_queue.hpp"
#include "browser/webcast_relay.hpp"

namespace {
using namespace brimo;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bws = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// A push frame: field 2 (the id) and a payload whose first 8 bytes are the send time.
std::string make_frame(std::uint64_t id, std::size_t size) {
  std::string f = "\x10" + browser::build_ack_frame(id).substr(1, browser::build_ack_frame(id).size() - 13);
  f += "\x1A";
  f.push_back(0);
  f.resize(std::max(size, f.size() + 8), 'p');
  return f;
}
void stamp(std::string& f) {
  const auto t = now_ns();
  std::memcpy(f.data() + f.size() - 8, &t, 8);
}

// The sending server: one client at a time, served by coroutines on a thread of its own; sends the
// planned frames; what comes back is dropped (see `drain`).
class WebcastServer {
 public:
  WebcastServer() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    asio::co_spawn(io_, serve(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~WebcastServer() {
    asio::post(io_, [this] { acceptor_.close(); });
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return acceptor_.local_endpoint().port(); }
  // Sends `n` frames of `size` bytes, at `rate` per second (0: as fast as it can), on the next client.
  // With a window, at most that many frames are on their way to the sink at once (the relay refuses
  // frames beyond its queue's 256 rather than slowing the webcast side, so an unbounded burst would
  // measure that refusal, not the throughput).
  void set_plan(int n, std::size_t size, int rate, const std::atomic<std::size_t>* delivered = nullptr,
                std::size_t window = 0) {
    delivered_ = delivered;
    window_ = window;
    n_ = n;
    size_ = size;
    rate_ = rate;
  }

 private:
  using Ws = bws::stream<beast::tcp_stream>;
  // What comes back (the relay's acknowledgements) is read and dropped on a thread of its own, on a
  // duplicate of the socket, unparsed: on the sending thread it would slow the sending, and the
  // figure would then be this stand-in's, not the relay's.
  static void drain(int fd) {
    char buf[64 * 1024];
    while (true) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) break;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
    }
    ::close(fd);
  }
  asio::awaitable<void> send(std::shared_ptr<Ws> ws, int n, std::size_t size, int rate) {
    asio::steady_timer t(io_);
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
      if (rate) {
        t.expires_at(start + std::chrono::microseconds(1'000'000LL * i / rate));
        co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      while (window_ && static_cast<std::size_t>(i) >= delivered_->load() + window_) {
        t.expires_after(std::chrono::microseconds(20));
        co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      std::string f = make_frame(i + 1, size);
      stamp(f);
      auto [ec, k] = co_await ws->async_write(asio::buffer(f), asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
    }
  }
  asio::awaitable<void> serve() {
    while (true) {
      auto [ec, s] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      s.set_option(tcp::no_delay(true));
      auto ws = std::make_shared<Ws>(std::move(s));
      auto [aec] = co_await ws->async_accept(asio::as_tuple(asio::use_awaitable));
      if (aec) continue;
      ws->binary(true);
      if (int fd = ::dup(beast::get_lowest_layer(*ws).socket().native_handle()); fd >= 0)
        std::thread(drain, fd).detach();
      asio::co_spawn(io_, send(ws, n_, size_, rate_), asio::detached);
    }
  }
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<int> n_{0};
  std::atomic<std::size_t> size_{0};
  std::atomic<int> rate_{0};
  const std::atomic<std::size_t>* delivered_ = nullptr;
  std::size_t window_ = 0;
};

// The receiving server: counts frames and notes each one's latency from its stamp.
class Sink {
 public:
  Sink() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { run(); });
  }
  ~Sink() {
    acceptor_.close();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return acceptor_.local_endpoint().port(); }
  void reset() {
    std::lock_guard l(m_);
    lat_.clear();
    count = 0;
  }
  std::atomic<std::size_t> count{0};
  bool wait(std::size_t n, std::chrono::seconds t) {
    std::unique_lock l(m_);
    target_ = n;
    return cv_.wait_for(l, t, [&] { return lat_.size() >= n; });
  }
  std::vector<std::int64_t> latencies() {
    std::lock_guard l(m_);
    return lat_;
  }
  Clock::time_point last() {
    std::lock_guard l(m_);
    return last_;
  }

 private:
  void run() {
    while (true) {
      tcp::socket s(io_);
      beast::error_code ec;
      acceptor_.accept(s, ec);
      if (ec) return;
      s.set_option(tcp::no_delay(true));
      std::thread([this, s = std::move(s)]() mutable {
        bws::stream<tcp::socket> ws(std::move(s));
        beast::error_code e;
        ws.accept(e);
        beast::flat_buffer b;
        while (!e) {
          ws.read(b, e);
          if (e) break;
          const auto t = now_ns();
          std::int64_t sent = 0;
          if (b.size() >= 8) std::memcpy(&sent, static_cast<const char*>(b.data().data()) + b.size() - 8, 8);
          b.clear();
          std::lock_guard l(m_);
          lat_.push_back(t - sent);
          ++count;
          last_ = Clock::now();
          // Only the last frame wakes the waiter: a wake per frame would slow this reader.
          if (lat_.size() == target_) cv_.notify_all();
        }
      }).detach();
    }
  }
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::int64_t> lat_;
  std::size_t target_ = 0;
  Clock::time_point last_;
};

// The bare forward: a blocking Beast client to each server, read then write, nothing else.
void bare_forward(int webcast_port, int sink_port, int n) {
  asio::io_context io;
  tcp::resolver r(io);
  bws::stream<tcp::socket> in(io), out(io);
  asio::connect(in.next_layer(), r.resolve("127.0.0.1", std::to_string(webcast_port)));
  asio::connect(out.next_layer(), r.resolve("127.0.0.1", std::to_string(sink_port)));
  in.next_layer().set_option(tcp::no_delay(true));
  out.next_layer().set_option(tcp::no_delay(true));
  in.handshake("127.0.0.1", "/webcast");
  out.handshake("127.0.0.1", "/relay");
  out.binary(true);
  beast::flat_buffer b;
  for (int i = 0; i < n; ++i) {
    in.read(b);
    out.write(b.data());
    b.clear();
  }
  beast::error_code ec;
  in.next_layer().close(ec);
  out.next_layer().close(ec);
}

std::shared_ptr<browser::RelayEnv> relay_env(int sink_port) {
  auto e = std::make_shared<browser::RelayEnv>();
  e->log = [](std::string_view) {};
  e->access_token = [] { return std::optional<std::string>("bench"); };
  e->live_ws_url = [sink_port](std::string_view p) -> std::expected<std::string, std::string> {
    return "ws://127.0.0.1:" + std::to_string(sink_port) + std::string(p);
  };
  e->cookies = [] { return browser::CapturedCookies{"s", "t"}; };
  e->tls = browser::default_relay_tls();
  e->site_origin = "https://www.platform.example";
  return e;
}

struct Run {
  double frames_per_s = 0;
  double p50_ms = 0, p99_ms = 0;
};

Run measure(WebcastServer& w, Sink& s, int n, int rate, bool relay) {
  s.reset();
  w.set_plan(n, 200, rate, &s.count, rate ? 0 : 128);
  const auto t0 = Clock::now();
  std::thread bare;
  std::uint64_t gen = 0;
  if (relay) {
    gen = browser::relay_generation().fetch_add(1) + 1;
    browser::start_relay_generation(relay_env(s.port()),
                                    "ws://127.0.0.1:" + std::to_string(w.port()) + "/ws?room_id=1", {}, gen);
  } else {
    bare = std::thread([&] { bare_forward(w.port(), s.port(), n); });
  }
  const bool ok = s.wait(n, std::chrono::seconds(120));
  const auto t1 = s.last();
  if (relay) browser::relay_generation().fetch_add(1);
  if (bare.joinable()) bare.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the old generation's tasks end
  Run r;
  if (!ok) return r;
  r.frames_per_s = n / std::chrono::duration<double>(t1 - t0).count();
  auto lat = s.latencies();
  std::sort(lat.begin(), lat.end());
  r.p50_ms = lat[lat.size() / 2] / 1e6;
  r.p99_ms = lat[lat.size() * 99 / 100] / 1e6;
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

// The flood is measured in rounds, the bare forward and the relay in turns (which goes first
// alternates), so that both see the same spells of a machine whose speed moves; the figures are the
// medians over the rounds.
int main() {
  WebcastServer w;
  Sink s;
  const int n = 100'000;
  const char* rounds_env = std::getenv("RELAY_ROUNDS");
  const int rounds = std::max(1, rounds_env ? std::atoi(rounds_env) : 5);
  std::vector<double> bare_fps, relay_fps, ratios;
  for (int r = 0; r < rounds; ++r) {
    Run bare, relay;
    if (r % 2) {
      relay = measure(w, s, n, 0, true);
      bare = measure(w, s, n, 0, false);
    } else {
      bare = measure(w, s, n, 0, false);
      relay = measure(w, s, n, 0, true);
    }
    bare_fps.push_back(bare.frames_per_s);
    relay_fps.push_back(relay.frames_per_s);
    ratios.push_back(bare.frames_per_s > 0 ? relay.frames_per_s / bare.frames_per_s : 0);
  }
  const Run paced = measure(w, s, 5'000, 1'000, true);
  const Run paced_bare = measure(w, s, 5'000, 1'000, false);
  const double ratio = median(ratios);
  std::printf("bare Beast forward: %.0f frames/s (200-byte frames, median of %d rounds)\n", median(bare_fps),
              rounds);
  std::printf("relay:              %.0f frames/s, ratio %.2f (goal >= 0.80) %s; rounds from %.2f to %.2f\n",
              median(relay_fps), ratio, ratio >= 0.8 ? "met" : "NOT met",
              *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()));
  std::printf("relay at 1,000 frames/s: p50 %.3f ms, p99 %.3f ms (goal p99 < 5 ms) %s\n", paced.p50_ms,
              paced.p99_ms, paced.frames_per_s > 0 && paced.p99_ms < 5.0 ? "met" : "NOT met");
  std::printf("bare at 1,000 frames/s:  p50 %.3f ms, p99 %.3f ms\n", paced_bare.p50_ms, paced_bare.p99_ms);
  std::fflush(stdout);
  std::_Exit(0);  // the servers' blocking accepts are not worth unwinding
}
