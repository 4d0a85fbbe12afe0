#pragma once
// The asynchronous runtime (one io_context on N threads, created at first use) and the separate pool
// for blocking work (file dialogs, process scans, archives).
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

namespace brimo::runtime {

namespace asio = boost::asio;
template <class T = void>
using awaitable = asio::awaitable<T>;

asio::io_context& io();
asio::any_io_executor executor();
asio::thread_pool& blocking_pool();
// Runs `io` on the calling thread until it has no work left. After each spell of handlers the thread
// keeps looking for the next one for `window` before it sleeps: a thread woken from sleep costs tens
// of microseconds on a virtual machine, more than a stream's whole work for one message. With no
// traffic the spell ends and the thread sleeps, so an idle context takes no CPU.
void run_spinning(asio::io_context& io, std::chrono::microseconds window);

// How many threads the blocking pool has.
std::size_t blocking_pool_threads();

// Starts a detached task; an escaping exception is logged, never rethrown.
void spawn(awaitable<void> task, const char* what = "task");

namespace detail {
template <class R, class F>
awaitable<R> call_on_pool(std::shared_ptr<F> f) {
  co_return (*f)();
}
}  // namespace detail

// Runs `f` on the blocking pool and resumes the caller on its own executor with the result.
// Neither this function nor its helper is a lambda coroutine and no coroutine moves a parameter
// into a capture: g++ 12 destroys such captures twice.
template <class F>
auto blocking(F f) -> awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  return asio::co_spawn(blocking_pool().get_executor(),
                        detail::call_on_pool<R, F>(std::make_shared<F>(std::move(f))), asio::use_awaitable);
}

// Waits `d` on the current executor.
awaitable<void> sleep_for(std::chrono::steady_clock::duration d);

}  // namespace brimo::runtime
