#pragma once
// Runs closures on the main (event-loop) thread without knowing which loop that is: the GTK shell
// installs its poster at start; tests install a loop of their own.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "core/runtime.hpp"

namespace brimo::main_thread {

using Poster = std::function<void(std::function<void()>)>;

void set_poster(Poster poster);
// Queues `fn` on the main thread; false when no loop is installed (the closure is dropped).
bool post(std::function<void()> fn);
bool is_main_thread();
void mark_current_as_main();

namespace detail {
struct Unit {};
template <class R>
using Stored = std::conditional_t<std::is_void_v<R>, Unit, R>;
}  // namespace detail

// Runs `f` on the main thread and resumes the caller on its own executor with the result.
template <class F>
auto call(F f) -> runtime::awaitable<std::invoke_result_t<F&>> {
  namespace asio = boost::asio;
  using R = std::invoke_result_t<F&>;
  using S = detail::Stored<R>;
  auto result = co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                              void(std::exception_ptr, std::optional<S>)>(
      [](auto handler, F fn) {
        auto ex = asio::get_associated_executor(handler);
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        auto finish = [ex, h](std::exception_ptr e, std::optional<S> r) mutable {
          asio::post(ex, [h, e, r = std::move(r)]() mutable { std::move (*h)(e, std::move(r)); });
        };
        bool queued = post([fn = std::move(fn), finish]() mutable {
          try {
            if constexpr (std::is_void_v<R>) {
              fn();
              finish(nullptr, S{});
            } else {
              finish(nullptr, fn());
            }
          } catch (...) {
            finish(std::current_exception(), std::nullopt);
          }
        });
        if (!queued) finish(std::make_exception_ptr(std::runtime_error("no main loop is running")), std::nullopt);
      },
      asio::use_awaitable, std::move(f));
  if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

}  // namespace brimo::main_thread
