#pragma once
// The GTK shell: the application handle of the running process. It owns the web context with the app
// scheme, the windows by label, the shell components and the main loop.
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/webkitgtk_window.hpp"
#include "shell/bridge.hpp"
#include "shell/components.hpp"
#include "shell/context.hpp"

namespace brimo::platform {

struct ShellOptions {
  bool automation = false;
};

class GtkApp : public shell::AppHandle {
 public:
  GtkApp(shell::AppContext context, ShellOptions options);
  ~GtkApp() override;

  // AppHandle
  const shell::AppInfo& info() const override { return context_.config.info; }
  shell::StateRegistry& states() override { return states_; }
  std::shared_ptr<shell::Window> get_window(std::string_view label) override;
  std::vector<std::shared_ptr<shell::Window>> windows() override;
  void emit(std::string_view event, const json& payload) override;
  void run_on_main(std::function<void()> fn) override;
  std::expected<std::filesystem::path, std::string> app_data_dir() const override;
  std::expected<std::filesystem::path, std::string> app_local_data_dir() const override;
  std::expected<std::filesystem::path, std::string> app_log_dir() const override;

  // Shell assembly, before run().
  shell::ComponentRegistry& components() { return components_; }
  void set_command_table(const shell::CommandTable* table) { table_ = table; }
  void set_window_state(std::shared_ptr<shell::WindowStateComponent> ws) { window_state_ = std::move(ws); }

  // Opens the display, creates the windows (hidden), restores their geometry, calls `setup` once and
  // runs the loop until the last window has closed. The error when the shell cannot start.
  std::expected<void, std::string> run(const std::function<void(shell::AppHandle&)>& setup);

 private:
  void create_windows();
  void set_default_icon();
  void handle_message(const std::shared_ptr<WebKitWindow>& w, std::string text, shell::Responder respond);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self);

  shell::AppContext context_;
  ShellOptions options_;
  shell::StateRegistry states_;
  shell::ComponentRegistry components_;
  const shell::CommandTable* table_ = nullptr;
  std::shared_ptr<shell::WindowStateComponent> window_state_;
  WebKitWebContext* web_context_ = nullptr;
  mutable std::mutex m_;
  std::map<std::string, std::shared_ptr<WebKitWindow>, std::less<>> windows_;
};

}  // namespace brimo::platform
