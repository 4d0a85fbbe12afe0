#include "core/runtime.hpp"

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "core/log.hpp"

namespace brimo::runtime {

namespace {
struct Runtime {
  asio::io_context ctx;
  asio::executor_work_guard<asio::io_context::executor_type> guard{ctx.get_executor()};
  std::vector<std::thread> threads;
  Runtime() {
    unsigned n = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) {
      threads.emplace_back([this] {
        for (;;) {
          try {
            ctx.run();
            return;
          } catch (const std::exception& e) {
            log::line(std::string("[runtime] tarefa falhou: ") + e.what());
          }
        }
      });
      threads.back().detach();  // the process ends without joining its tasks
    }
  }
};

Runtime& rt() {
  // Never destroyed: detached threads may still run while static destructors execute at exit.
  static Runtime* r = new Runtime();
  return *r;
}
}  // namespace

asio::io_context& io() { return rt().ctx; }
asio::any_io_executor executor() { return rt().ctx.get_executor(); }

asio::thread_pool& blocking_pool() {
  static auto* pool = new asio::thread_pool(std::max(4u, std::thread::hardware_concurrency()));
  return *pool;
}

void spawn(awaitable<void> task, const char* what) {
  asio::co_spawn(executor(), std::move(task), [what](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      log::line(std::string("[runtime] ") + what + " terminou com erro: " + ex.what());
    } catch (...) {
      log::line(std::string("[runtime] ") + what + " terminou com erro desconhecido");
    }
  });
}

awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

}  // namespace brimo::runtime
