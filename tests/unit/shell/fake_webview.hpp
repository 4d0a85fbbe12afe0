/*
 * Stands in for a real window by writing down what it is asked to do, so that a test can compare
 * the exact sequence afterwards. show, focus, close, window_command and apply_geometry append to
 * one shared list in call order, while titles, scripts and listened events go to members of their
 * own. geometry_ is the window's state: show and apply_geometry change it, and geometry hands it
 * back.
 */
#pragma once
// A web-view window for shell tests: records what the shell asks of it.
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "shell/webview_window.hpp"

namespace brimo::test {

class FakeWebView : public shell::WebViewWindow {
 public:
  FakeWebView(std::string label, bool app_origin) : app_origin_(app_origin), label_(std::move(label)) {}
  std::string label() const override { return label_; }
  void show() override { calls.push_back("show"); geometry_.visible = true; }
  void focus() override { calls.push_back("focus"); }
  void close() override { calls.push_back("close"); }
  void set_title(std::string t) override { title = std::move(t); }
  void eval(std::string s) override {
    // The lock covers this append, not the tests' direct reads of scripts, so read it once no
    // other thread can still call eval.
    std::lock_guard l(m_);
    scripts.push_back(std::move(s));
  }
  void emit(std::string_view, const json&) override {}
  bool on_app_origin() const override { return app_origin_; }
  void listen(std::string e) override { listened.insert(std::move(e)); }
  void unlisten(const std::string& e) override { listened.erase(e); }
  std::optional<shell::CommandResult> window_command(std::string_view c, const json&) override {
    calls.push_back("window:" + std::string(c));
    if (c == "show" || c == "set_title") return shell::CommandResult(ordered_json(nullptr));
    return std::nullopt;
  }
  shell::WindowGeometry geometry() const override { return geometry_; }
  void apply_geometry(const shell::WindowGeometry& g) override {
    calls.push_back("apply_geometry");
    geometry_ = g;
  }
  void on_resized(std::function<void()> h) override { resize_handlers.push_back(std::move(h)); }
  void resize() {
    // A handler must not register another one from in here: push_back could move the vector's
    // storage while it is being walked.
    for (auto& h : resize_handlers) h();
  }

  std::vector<std::string> calls;
  std::set<std::string> listened;
  std::string title;
  std::vector<std::string> scripts;
  std::vector<std::function<void()>> resize_handlers;
  shell::WindowGeometry geometry_;
  bool app_origin_;

 private:
  std::string label_;
  std::mutex m_;
};

}  // namespace brimo::test
