#pragma once
// A fake application handle for tests: records emitted events, keeps states, runs main-thread
// closures on a loop thread of its own.
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.hpp"
#include "shell/dispatcher.hpp"

namespace brimo::test {

// A main loop on a thread of its own; installs itself as the process's main-thread poster.
class TestMainLoop {
 public:
  TestMainLoop();
  ~TestMainLoop();
  void post(std::function<void()> fn);
  // Runs everything queued so far and waits for it.
  void drain();
  std::thread::id thread_id() const { return thread_.get_id(); }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
  bool stop_ = false;
  std::thread thread_;
};

struct EmittedEvent {
  std::string event;
  json payload;
};

class FakeWindow : public shell::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  void show() override {}
  void focus() override {}
  void close() override {}
  void set_title(std::string t) override {
    std::lock_guard l(m_);
    title_ = std::move(t);
  }
  void eval(std::string script) override {
    std::lock_guard l(m_);
    scripts_.push_back(std::move(script));
  }
  void emit(std::string_view, const json&) override {}
  std::vector<std::string> scripts() {
    std::lock_guard l(m_);
    return scripts_;
  }

 private:
  std::string label_;
  std::mutex m_;
  std::string title_;
  std::vector<std::string> scripts_;
};

class FakeApp : public shell::AppHandle {
 public:
  // With a data directory the path service resolves; without one it fails like a machine with no home.
  explicit FakeApp(std::optional<std::filesystem::path> data_dir = std::nullopt);
  const shell::AppInfo& info() const override { return info_; }
  shell::StateRegistry& states() override { return states_; }
  std::shared_ptr<shell::Window> get_window(std::string_view label) override;
  std::vector<std::shared_ptr<shell::Window>> windows() override;
  void emit(std::string_view event, const json& payload) override;
  void run_on_main(std::function<void()> fn) override;
  std::expected<std::filesystem::path, std::string> app_data_dir() const override;
  std::expected<std::filesystem::path, std::string> app_local_data_dir() const override;
  std::expected<std::filesystem::path, std::string> app_log_dir() const override;

  std::vector<EmittedEvent> events();
  // Waits until `n` events were emitted or the time-out passed.
  bool wait_events(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  std::shared_ptr<FakeWindow> main_window() { return main_; }
  TestMainLoop& loop() { return loop_; }

 private:
  shell::AppInfo info_;
  shell::StateRegistry states_;
  std::optional<std::filesystem::path> data_dir_;
  std::shared_ptr<FakeWindow> main_ = std::make_shared<FakeWindow>("main");
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<EmittedEvent> events_;
  TestMainLoop loop_;
};

// Sends one request through the dispatcher and waits for its answer.
struct Answer {
  bool handled = false;
  std::optional<shell::CommandResult> result;
  std::thread::id thread;
};
Answer invoke_and_wait(const shell::CommandTable& table, shell::AppHandle& app, std::string name, json args,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The file's bytes, or "<missing>" when it cannot be read.
std::string slurp(const std::filesystem::path& p);
// Writes the file atomically, creating its folder; fails the current test when it cannot.
void put(const std::filesystem::path& p, std::string_view bytes);

// A fresh temporary directory removed at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace brimo::test
