// Latency of a global shortcut: a key press injected through XTest into a private X server, up to the
// page event the dispatch thread emits for its binding (p50 and p99, goal p99 under 5 ms). Next to it,
// in the same run, the same path without X: a press put straight on the channel.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "hotkeys/hotkeys.hpp"
#include "platform/x11_hotkeys.hpp"
#include "support/test_app.hpp"
#include "support/xvfb.hpp"

// Last: Xlib defines macros (Bool, True) that clash with the names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {
using namespace brimo;
using Clock = std::chrono::steady_clock;

// Notes the moment of every emission.
class TimingApp : public test::FakeApp {
 public:
  void emit(std::string_view, const json&) override {
    auto now = Clock::now();
    {
      std::lock_guard l(m_);
      last_ = now;
      ++count_;
    }
    cv_.notify_all();
  }
  std::size_t count() {
    std::lock_guard l(m_);
    return count_;
  }
  // The time of emission number `n`, or nothing on time-out.
  std::optional<Clock::time_point> wait_for(std::size_t n) {
    std::unique_lock l(m_);
    if (!cv_.wait_for(l, std::chrono::seconds(10), [&] { return count_ >= n; })) return std::nullopt;
    return last_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::size_t count_ = 0;
  Clock::time_point last_;
};

struct Pipeline {
  TimingApp app;
  std::shared_ptr<HotkeyBindings> bindings = std::make_shared<HotkeyBindings>();
  std::unique_ptr<HotkeySender> sender;
  std::thread dispatch;

  Pipeline() {
    bindings->bind("function", "fn1", "F5");
    auto [s, r] = make_hotkey_channel();
    sender = std::make_unique<HotkeySender>(std::move(s));
    dispatch = std::thread(hotkey_dispatch_thread, std::move(r), std::ref(app), bindings);
  }
  ~Pipeline() {
    sender.reset();
    dispatch.join();
  }
};

struct XPipeline : Pipeline {
  test::XvfbServer xvfb;
  std::unique_ptr<platform::X11HotkeyCapture> capture;
  std::thread capture_thread;
  Display* injector = nullptr;
  KeyCode f5 = 0;

  XPipeline() {
    if (!xvfb.ok()) {
      std::fprintf(stderr, "Xvfb: %s\n", xvfb.error().c_str());
      std::exit(1);
    }
    auto opened = platform::X11HotkeyCapture::open(xvfb.display().c_str());
    if (!opened) {
      std::fprintf(stderr, "%s\n", opened.error().c_str());
      std::exit(1);
    }
    capture = std::move(*opened);
    capture_thread = std::thread([this] { (void)capture->run([this](HotkeyEvent e) { sender->send(std::move(e)); }); });
    injector = XOpenDisplay(xvfb.display().c_str());
    f5 = XKeysymToKeycode(injector, XK_F5);
  }
  ~XPipeline() {
    XCloseDisplay(injector);
    capture->stop();
    capture_thread.join();
  }
};

void report(benchmark::State& s, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<std::size_t>(q * us.size()))]; };
  s.counters["p50_us"] = at(0.50);
  s.counters["p99_us"] = at(0.99);
}

void BM_InjectedKeyToEvent(benchmark::State& s) {
  static XPipeline p;
  std::vector<double> us;
  for (auto _ : s) {
    std::size_t next = p.app.count() + 1;
    auto t0 = Clock::now();
    XTestFakeKeyEvent(p.injector, p.f5, True, 0);
    XFlush(p.injector);
    auto t1 = p.app.wait_for(next);
    if (!t1) {
      s.SkipWithError("no event for the injected key");
      break;
    }
    double d = std::chrono::duration<double>(*t1 - t0).count();
    s.SetIterationTime(d);
    us.push_back(d * 1e6);
    // The release reaches the capture before the next press, so that press is a new one.
    XTestFakeKeyEvent(p.injector, p.f5, False, 0);
    XSync(p.injector, False);
  }
  report(s, us);
}
BENCHMARK(BM_InjectedKeyToEvent)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

void BM_ChannelToEvent(benchmark::State& s) {
  static Pipeline p;
  std::vector<double> us;
  for (auto _ : s) {
    std::size_t next = p.app.count() + 1;
    auto t0 = Clock::now();
    p.sender->send({"F5", "F5"});
    auto t1 = p.app.wait_for(next);
    if (!t1) {
      s.SkipWithError("no event");
      break;
    }
    double d = std::chrono::duration<double>(*t1 - t0).count();
    s.SetIterationTime(d);
    us.push_back(d * 1e6);
  }
  report(s, us);
}
BENCHMARK(BM_ChannelToEvent)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

}  // namespace

BENCHMARK_MAIN();
