#include "support/test_app.hpp"

#include <future>
#include <random>

#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "core/main_thread.hpp"

namespace brimo::test {

TestMainLoop::TestMainLoop() {
  thread_ = std::thread([this] {
    main_thread::mark_current_as_main();
    std::unique_lock l(m_);
    for (;;) {
      cv_.wait(l, [this] { return stop_ || !q_.empty(); });
      if (q_.empty() && stop_) return;
      auto fn = std::move(q_.front());
      q_.pop_front();
      l.unlock();
      fn();
      l.lock();
    }
  });
  main_thread::set_poster([this](std::function<void()> fn) { post(std::move(fn)); });
}

TestMainLoop::~TestMainLoop() {
  main_thread::set_poster(nullptr);
  {
    std::lock_guard l(m_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void TestMainLoop::post(std::function<void()> fn) {
  {
    std::lock_guard l(m_);
    q_.push_back(std::move(fn));
  }
  cv_.notify_all();
}

void TestMainLoop::drain() {
  std::promise<void> p;
  post([&] { p.set_value(); });
  p.get_future().wait();
}

FakeApp::FakeApp(std::optional<std::filesystem::path> data_dir) : data_dir_(std::move(data_dir)) {}

std::shared_ptr<shell::Window> FakeApp::get_window(std::string_view label) {
  if (label == "main") return main_;
  return nullptr;
}

std::vector<std::shared_ptr<shell::Window>> FakeApp::windows() { return {main_}; }

void FakeApp::emit(std::string_view event, const json& payload) {
  {
    std::lock_guard l(m_);
    events_.push_back({std::string(event), payload});
  }
  cv_.notify_all();
}

void FakeApp::run_on_main(std::function<void()> fn) { loop_.post(std::move(fn)); }

std::expected<std::filesystem::path, std::string> FakeApp::app_data_dir() const {
  if (!data_dir_) return std::unexpected(std::string("no data directory in this test"));
  return *data_dir_;
}
std::expected<std::filesystem::path, std::string> FakeApp::app_local_data_dir() const { return app_data_dir(); }
std::expected<std::filesystem::path, std::string> FakeApp::app_log_dir() const {
  if (!data_dir_) return std::unexpected(std::string("no log directory in this test"));
  return *data_dir_ / "logs";
}

std::vector<EmittedEvent> FakeApp::events() {
  std::lock_guard l(m_);
  return events_;
}

bool FakeApp::wait_events(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock l(m_);
  return cv_.wait_for(l, timeout, [&] { return events_.size() >= n; });
}

Answer invoke_and_wait(const shell::CommandTable& table, shell::AppHandle& app, std::string name, json args,
                       std::chrono::milliseconds timeout) {
  auto p = std::make_shared<std::promise<std::pair<shell::CommandResult, std::thread::id>>>();
  auto f = p->get_future();
  shell::Request req;
  req.name = std::move(name);
  req.args = std::move(args);
  req.respond = [p](shell::CommandResult r) { p->set_value({std::move(r), std::this_thread::get_id()}); };
  Answer a;
  a.handled = shell::invoke_handler(table, app, std::move(req));
  if (!a.handled) return a;
  if (f.wait_for(timeout) != std::future_status::ready) return a;
  auto [r, tid] = f.get();
  a.result = std::move(r);
  a.thread = tid;
  return a;
}

std::string slurp(const std::filesystem::path& p) {
  auto r = fs::read_file(p);
  return r ? *r : "<missing>";
}

void put(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  ASSERT_TRUE(fs::write_atomic(p, bytes));
}

TempDir::TempDir() {
  std::random_device rd;
  path_ = std::filesystem::temp_directory_path() / ("brimo-test-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace brimo::test
