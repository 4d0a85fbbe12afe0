#pragma once
// Threads of their own for work that holds a thread for a long or timed while (a key press with its
// hold), apart from the blocking pool: a burst of slow blocking work can never delay it, and it never
// starves that pool. Threads start when work arrives and end after a while without any, so an idle
// group holds none.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "core/runtime.hpp"

namespace brimo::runtime {

class ThreadGroup {
 public:
  using Job = std::move_only_function<void()>;
  struct Limits {
    std::size_t max_threads = 1;  // jobs running at once
    std::size_t max_waiting = 0;  // jobs queued, first come first served, while all of those run
    std::chrono::steady_clock::duration idle_exit = std::chrono::seconds(30);
  };
  struct Load {
    std::size_t threads = 0;
    std::size_t busy = 0;
    std::size_t waiting = 0;
  };

  explicit ThreadGroup(Limits limits);
  // Runs what is queued, then waits for every thread to end.
  ~ThreadGroup();
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Queues the job and answers true; or answers false and leaves `job` untouched when max_threads
  // jobs run and max_waiting wait already (or no thread could be started). A job must not throw.
  bool try_post(Job&& job);
  Load load();

 private:
  void serve();
  std::size_t waiting() const;

  const Limits limits_;
  std::mutex m_;
  std::condition_variable work_;
  std::condition_variable ended_;
  std::deque<Job> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t starting_ = 0;  // started, not yet looking for a job
  bool stopping_ = false;
};

// Runs `f` on one of the group's threads and resumes the caller on its own executor with the result;
// nothing when the group is full. An exception of `f` is rethrown in the caller.
template <class F>
auto run_on(ThreadGroup& group, F f) -> awaitable<std::optional<std::invoke_result_t<F&>>> {
  using R = std::invoke_result_t<F&>;
  using Signature = void(std::exception_ptr, std::optional<R>);
  return asio::async_initiate<const asio::use_awaitable_t<>&, Signature>(
      [&group](auto handler, F fn) {
        using Handler = decltype(handler);
        auto h = std::make_shared<Handler>(std::move(handler));
        // Keeps the caller's executor busy until the answer is back, and resumes the caller there.
        auto ex = asio::prefer(asio::get_associated_executor(*h, runtime::executor()),
                               asio::execution::outstanding_work.tracked);
        auto complete = [h, ex](std::exception_ptr e, std::optional<R> r) {
          asio::post(ex, [h, e, r = std::move(r)]() mutable { std::move(*h)(e, std::move(r)); });
        };
        ThreadGroup::Job job = [complete, fn = std::move(fn)]() mutable {
          std::exception_ptr e;
          std::optional<R> r;
          try {
            r.emplace(fn());
          } catch (...) {
            e = std::current_exception();
          }
          complete(e, std::move(r));
        };
        if (!group.try_post(std::move(job))) complete(nullptr, std::nullopt);
      },
      asio::use_awaitable, std::move(f));
}

}  // namespace brimo::runtime
