#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "core/main_thread.hpp"
#include "support/test_app.hpp"

namespace brimo {
namespace {

// Runs a coroutine on the runtime and waits for its value.
template <class T>
T run_on_runtime(runtime::awaitable<T> task) {
  return boost::asio::co_spawn(runtime::executor(), std::move(task), boost::asio::use_future).get();
}

TEST(Runtime, BlockingWorkLeavesTheRuntimeThreadsAndComesBack) {
  struct Seen {
    std::thread::id before, inside, after;
  };
  Seen seen = run_on_runtime([]() -> runtime::awaitable<Seen> {
    Seen s;
    s.before = std::this_thread::get_id();
    s.inside = co_await runtime::blocking([] { return std::this_thread::get_id(); });
    s.after = std::this_thread::get_id();
    co_return s;
  }());
  EXPECT_NE(seen.inside, seen.before);
  EXPECT_NE(seen.inside, seen.after);
  // "after" is a runtime thread again, never the blocking pool's.
  bool after_is_pool = run_on_runtime([]() -> runtime::awaitable<bool> {
    auto pool_id = co_await runtime::blocking([] { return std::this_thread::get_id(); });
    co_return pool_id == std::this_thread::get_id();
  }());
  EXPECT_FALSE(after_is_pool);
}

TEST(Runtime, BlockingPropagatesExceptions) {
  bool caught = run_on_runtime([]() -> runtime::awaitable<bool> {
    try {
      co_await runtime::blocking([]() -> int { throw std::runtime_error("disk gone"); });
    } catch (const std::runtime_error&) {
      co_return true;
    }
    co_return false;
  }());
  EXPECT_TRUE(caught);
}

// Idle workers park while one of them polls for work; none of that may cost concurrency or lose a post.
TEST(Runtime, HandlersStillRunSideBySideWhileAWorkerPolls) {
  // Each handler holds its thread until all have started: this finishes only if they run at once.
  const unsigned n = std::min(4u, std::max(2u, std::thread::hardware_concurrency()));
  for (int round = 0; round < 3; ++round) {
    std::atomic<unsigned> started{0};
    std::atomic<unsigned> finished{0};
    for (unsigned i = 0; i < n; ++i)
      boost::asio::post(runtime::executor(), [&] {
        ++started;
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (started.load() < n && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
        ++finished;
      });
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (finished.load() < n && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(finished.load(), n);
    EXPECT_EQ(started.load(), n) << "round " << round;
  }
}

TEST(Runtime, PostsAroundTheEndOfTheSpinWindowAreNeverLost) {
  // Pauses just below, at and above the poller's window, where it hands back to sleeping.
  const int pauses_us[] = {0, 50, 150, 190, 200, 210, 250, 400, 2500};
  for (int round = 0; round < 20; ++round)
    for (int pause : pauses_us) {
      std::this_thread::sleep_for(std::chrono::microseconds(pause));
      std::promise<void> ran;
      auto done = ran.get_future();
      boost::asio::post(runtime::executor(), [&] { ran.set_value(); });
      ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "after a pause of " << pause;
    }
}

TEST(MainThread, CallRunsOnTheLoopThreadAndResumesOnTheRuntime) {
  test::TestMainLoop loop;
  auto ids = run_on_runtime([]() -> runtime::awaitable<std::pair<std::thread::id, bool>> {
    auto on_loop = co_await main_thread::call([] { return std::make_pair(std::this_thread::get_id(), main_thread::is_main_thread()); });
    co_return on_loop;
  }());
  EXPECT_EQ(ids.first, loop.thread_id());
  EXPECT_TRUE(ids.second);
  // void closures too
  int hits = 0;
  run_on_runtime([&]() -> runtime::awaitable<int> {
    co_await main_thread::call([&] { ++hits; });
    co_return 0;
  }());
  EXPECT_EQ(hits, 1);
}

TEST(MainThread, CallWithoutLoopFailsInsteadOfHanging) {
  main_thread::set_poster(nullptr);
  bool failed = run_on_runtime([]() -> runtime::awaitable<bool> {
    try {
      co_await main_thread::call([] { return 1; });
    } catch (const std::runtime_error&) {
      co_return true;
    }
    co_return false;
  }());
  EXPECT_TRUE(failed);
}

// Counts live copies, so a function object destroyed twice shows up as a negative count.
struct Tracked {
  static inline std::atomic<int> live{0};
  std::string text;
  explicit Tracked(std::string t) : text(std::move(t)) { ++live; }
  Tracked(const Tracked& o) : text(o.text) { ++live; }
  Tracked(Tracked&& o) noexcept : text(std::move(o.text)) { ++live; }
  ~Tracked() { --live; }
};

runtime::awaitable<void> run_one(std::promise<std::string>* out) {
  Tracked t(std::string(64, 'x'));
  auto work = [t = std::move(t)]() { return t.text + "!"; };
  auto result = co_await runtime::blocking(std::move(work));
  out->set_value(result);
}

TEST(Blocking, DestroysTheFunctionObjectExactlyOnce) {
  for (int i = 0; i < 20; ++i) {
    std::promise<std::string> done;
    auto fut = done.get_future();
    runtime::spawn(run_one(&done));
    ASSERT_EQ(fut.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(fut.get(), std::string(64, 'x') + "!");
  }
  // The coroutine frames may finish unwinding just after the promise is set.
  for (int i = 0; i < 100 && Tracked::live.load() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Tracked::live.load(), 0);
}

}  // namespace
}  // namespace brimo
