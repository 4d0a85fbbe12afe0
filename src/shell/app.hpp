#pragma once
// The application handle as commands and tasks see it: windows by label, per-user paths, the state
// registry, events to every window and the main thread. The GTK shell implements it; tests fake it.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "shell/state_registry.hpp"

namespace brimo::shell {

struct AppInfo {
  std::string name = "Brimo Showboard";
  std::string version = BRIMO_VERSION;
  std::string identifier = "com.rivivovevo.vovuvirudirav";
};

// A window of the shell: a WebKitGTK view or the capture browser behind the same small interface.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  // Every method may be called from any thread; the work happens on the main thread.
  virtual void show() = 0;
  virtual void focus() = 0;
  virtual void close() = 0;
  virtual void set_title(std::string title) = 0;
  // Evaluates a script in the window's page without waiting for a result.
  virtual void eval(std::string script) = 0;
  // Delivers an event to the page (batched by the window).
  virtual void emit(std::string_view event, const json& payload) = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual const AppInfo& info() const = 0;
  virtual StateRegistry& states() = 0;
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() = 0;
  // Emits to every window, in call order per emitting thread.
  virtual void emit(std::string_view event, const json& payload) = 0;
  virtual void run_on_main(std::function<void()> fn) = 0;
  // Per-user directories named after the identifier.
  virtual std::expected<std::filesystem::path, std::string> app_data_dir() const = 0;
  virtual std::expected<std::filesystem::path, std::string> app_local_data_dir() const = 0;
  virtual std::expected<std::filesystem::path, std::string> app_log_dir() const = 0;
};

// Resolves the per-user directories from the XDG variables: data, local data and logs.
std::expected<std::filesystem::path, std::string> xdg_data_dir(std::string_view identifier);
std::expected<std::filesystem::path, std::string> xdg_state_dir(std::string_view identifier);

}  // namespace brimo::shell
