/*
 * Exercises a capped thread group from outside: jobs are posted directly or awaited through
 * run_on, and their results, the refusals and the load figures are checked. A gate holds jobs on
 * their threads, so a test can fill the group, look at it while nothing moves, and then let it go.
 * Each gate is declared before its group, because the group's destructor still runs queued jobs
 * that use the gate.
 */
#include "core/thread_group.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace brimo {
namespace {

using namespace std::chrono_literals;
using runtime::ThreadGroup;

// Blocks the calling thread on a future until the coroutine ends; an exception that leaves the
// coroutine is thrown again by get().
template <class T>
T run_on_runtime(runtime::awaitable<T> task) {
  return boost::asio::co_spawn(runtime::executor(), std::move(task), boost::asio::use_future).get();
}

// Jobs that hold their thread until the gate opens.
struct Gate {
  std::mutex m;
  // Serves both directions, jobs waiting for the opening and tests waiting for a counter, so every
  // signal must be notify_all.
  std::condition_variable cv;
  bool open = false;
  std::size_t entered = 0;
  std::size_t passed = 0;
  std::set<std::thread::id> threads;
  ThreadGroup::Job job() {
    return [this] {
      std::unique_lock l(m);
      ++entered;
      threads.insert(std::this_thread::get_id());
      cv.notify_all();
      // Waiting gives up the mutex, which lets the other jobs enter and be counted while this one
      // holds its thread.
      cv.wait(l, [this] { return open; });
      ++passed;
      cv.notify_all();
    };
  }
  // Takes the counter by reference because it must be read again under the lock at each wake-up;
  // false after 20 seconds instead of a hang.
  bool wait(std::size_t& counter, std::size_t n) {
    std::unique_lock l(m);
    return cv.wait_for(l, 20s, [&] { return counter >= n; });
  }
  void release() {
    std::lock_guard l(m);
    open = true;
    cv.notify_all();
  }
};

TEST(ThreadGroup, RunsOnItsOwnThreadAndResumesTheCallerOnItsExecutor) {
  ThreadGroup group({2, 2, 30s});  // a thread that just answered may not be free yet: room to wait
  struct Seen {
    std::thread::id before, inside, after;
    std::optional<int> value;
    bool rethrown = false;
  };
  Seen seen = run_on_runtime([&]() -> runtime::awaitable<Seen> {
    Seen s;
    s.before = std::this_thread::get_id();
    auto inside = co_await runtime::run_on(group, [] { return std::this_thread::get_id(); });
    // A refused call would leave the default id here, which the first check below reports.
    s.inside = inside.value_or(std::thread::id());
    s.after = std::this_thread::get_id();
    s.value = co_await runtime::run_on(group, [] { return 7; });
    try {
      co_await runtime::run_on(group, []() -> int { throw std::runtime_error("no display"); });
    } catch (const std::runtime_error&) {
      s.rethrown = true;
    }
    co_return s;
  }());
  EXPECT_NE(seen.inside, std::thread::id());
  EXPECT_NE(seen.inside, seen.before);
  EXPECT_NE(seen.inside, seen.after);
  EXPECT_EQ(seen.value, 7);
  EXPECT_TRUE(seen.rethrown);
}

TEST(ThreadGroup, ThreadsUpToTheCapThenAQueueThenRefusal) {
  for (std::size_t threads : {std::size_t{1}, std::size_t{3}}) {
    SCOPED_TRACE(threads);
    const std::size_t waiting = 2;
    Gate gate;
    ThreadGroup group({threads, waiting, 30s});
    // posted back to back, before any thread started: the ones being started count as taken
    for (std::size_t i = 0; i < threads + waiting; ++i) {
      auto job = gate.job();
      ASSERT_TRUE(group.try_post(std::move(job))) << i;
    }
    // Only once the gate holds every thread are the figures steady: with 3 threads, 5 jobs are
    // posted, 3 are busy and 2 wait.
    ASSERT_TRUE(gate.wait(gate.entered, threads));
    auto load = group.load();
    EXPECT_EQ(load.threads, threads);
    EXPECT_EQ(load.busy, threads);
    EXPECT_EQ(load.waiting, waiting);

    bool ran = false;
    ThreadGroup::Job extra = [&ran] { ran = true; };
    EXPECT_FALSE(group.try_post(std::move(extra)));
    ASSERT_TRUE(extra) << "a refused job is left to its caller";
    extra();
    EXPECT_TRUE(ran);

    gate.release();
    ASSERT_TRUE(gate.wait(gate.passed, threads + waiting));
    std::lock_guard l(gate.m);
    EXPECT_EQ(gate.threads.size(), threads);  // the waiting ones ran on the same threads
  }
}

TEST(ThreadGroup, AFullGroupAnswersNothingAtOnce) {
  Gate gate;
  ThreadGroup group({1, 0, 30s});
  auto job = gate.job();
  ASSERT_TRUE(group.try_post(std::move(job)));
  ASSERT_TRUE(gate.wait(gate.entered, 1));
  auto refused = run_on_runtime(runtime::run_on(group, [] { return 1; }));
  EXPECT_FALSE(refused.has_value());
  // The held job must be let go before the group is destroyed, or the destructor would wait for
  // it.
  gate.release();
}

TEST(ThreadGroup, IdleThreadsEndAndNewWorkStartsOneAgain) {
  ThreadGroup group({4, 4, 50ms});
  // The second round starts from a group whose threads have all ended, so it passes only if
  // posting starts a new one.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(run_on_runtime(runtime::run_on(group, [] { return 3; })), 3);
    auto give_up = std::chrono::steady_clock::now() + 10s;
    while (group.load().threads > 0 && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(5ms);
    EXPECT_EQ(group.load().threads, 0u);
  }
}

TEST(ThreadGroup, DestructionRunsWhatIsQueued) {
  std::atomic<int> ran{0};
  Gate gate;
  std::thread opener;
  {
    ThreadGroup group({1, 8, 30s});
    for (int i = 0; i < 5; ++i) {
      ThreadGroup::Job job = [&gate, &ran] {
        std::unique_lock l(gate.m);
        gate.cv.wait(l, [&] { return gate.open; });
        ++ran;
      };
      ASSERT_TRUE(group.try_post(std::move(job)));
    }
    // Opened from another thread, since this one is about to block in the group's destructor while
    // the first job still waits.
    opener = std::thread([&] { gate.release(); });
  }
  // Read before the join: the end of the group alone must have completed all five jobs.
  EXPECT_EQ(ran.load(), 5);
  opener.join();
}

}  // namespace
}  // namespace brimo
