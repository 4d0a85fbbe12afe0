#include "core/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.hpp"

namespace brimo::runtime {

namespace {
using Clock = std::chrono::steady_clock;

// Waking a sleeping thread costs tens of microseconds on a virtual machine, far more than a command's
// own work, and the page's calls come in bursts. So after it ran a handler, one worker (the spinner)
// keeps polling for kSpinWindow before it sleeps, and while it does the other idle workers park on a
// condition of their own: a post then finds nobody asleep in the io_context to wake and the spinner
// picks it up at once. A parked worker joins when the spinner has found no empty queue for kBacklog
// (one request alone is a few handlers in a row), or after kParkLimit, so long handlers still run side
// by side. When the spinner gives up, every
// worker goes back to sleep in the io_context: an idle app uses no CPU.
constexpr auto kSpinWindow = std::chrono::microseconds(200);
constexpr auto kBacklog = std::chrono::microseconds(100);
constexpr auto kParkLimit = std::chrono::milliseconds(2);

// About a microsecond between polls: each poll takes the io_context's lock, and polling back to back
// would fight the posting threads for it.
void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  for (int i = 0; i < 32; ++i) __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

struct Runtime {
  asio::io_context ctx;
  asio::executor_work_guard<asio::io_context::executor_type> guard{ctx.get_executor()};
  std::atomic<bool> spinning{false};
  std::mutex park_mutex;
  std::condition_variable parked;

  Runtime() {
    unsigned n = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) {
      std::thread([this] { work(); }).detach();  // the process ends without joining its tasks
    }
  }

  void work() {
    for (;;) {
      try {
        serve();
        return;
      } catch (const std::exception& e) {
        log::line(std::string("[runtime] tarefa falhou: ") + e.what());
      }
    }
  }

  void serve() {
    while (!ctx.stopped()) {
      if (!spinning.exchange(true, std::memory_order_acq_rel)) {
        spin();
        if (ctx.run_one() == 0) return;
        continue;
      }
      bool spinner_active = false;
      {
        std::unique_lock lock(park_mutex);
        parked.wait_for(lock, kParkLimit, [this] { return !spinning.load(std::memory_order_acquire); });
        spinner_active = spinning.load(std::memory_order_acquire);
      }
      if (spinner_active) {
        while (ctx.poll_one() != 0) {
        }
      } else if (ctx.run_one() == 0) {
        return;
      }
    }
  }

  void spin() {
    // Clears the flag and releases the parked workers also when a handler throws.
    struct Release {
      Runtime& rt;
      ~Release() {
        {
          std::lock_guard lock(rt.park_mutex);
          rt.spinning.store(false, std::memory_order_release);
        }
        rt.parked.notify_all();
      }
    } release{*this};
    auto now = Clock::now();
    auto until = now + kSpinWindow;
    auto last_empty = now;
    while (now < until && !ctx.stopped()) {
      if (ctx.poll_one() != 0) {
        now = Clock::now();
        until = now + kSpinWindow;
        if (now - last_empty > kBacklog) {
          parked.notify_one();
          last_empty = now;
        }
      } else {
        cpu_relax();
        now = Clock::now();
        last_empty = now;
      }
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

void run_spinning(asio::io_context& io, std::chrono::microseconds window) {
  while (io.run_one() != 0) {
    auto until = Clock::now() + window;
    while (!io.stopped()) {
      if (io.poll_one() != 0) {
        until = Clock::now() + window;
      } else if (Clock::now() >= until) {
        break;
      } else {
        cpu_relax();
      }
    }
  }
}

asio::any_io_executor executor() { return rt().ctx.get_executor(); }

std::size_t blocking_pool_threads() { return std::max(4u, std::thread::hardware_concurrency()); }

asio::thread_pool& blocking_pool() {
  static auto* pool = new asio::thread_pool(blocking_pool_threads());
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
