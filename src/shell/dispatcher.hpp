#pragma once
// The command frame: the table of named commands, binding of supplied values and page keys, and
// the dispatch that runs synchronous commands at once and the others as detached tasks that answer once.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "shell/app.hpp"

namespace brimo::shell {

// Answers keep the order their builder gave: records in field order, objects built key by key sorted.
using CommandResult = std::expected<ordered_json, std::string>;
using Responder = std::function<void(CommandResult)>;

struct Request {
  std::string name;
  json args = json::object();
  std::shared_ptr<Window> window;
  Responder respond;
};

enum class Mode { Sync, Async };
enum class ArgType { String, Bool, Number, Integer, Unsigned, Object, Array, Any };

// Extra check of a page value after its JSON type matched; answers the mismatch reason.
using ValueCheck = std::function<std::optional<std::string>(const json&)>;

struct Param {
  enum class Source { App, Window, State, Page } source = Source::Page;
  std::string name;  // page key, or the handler's argument name for supplied values
  StateKey state = StateKey::Count_;
  ArgType type = ArgType::Any;
  bool optional = false;
  ValueCheck check;
};

// Bounds of page texts that reach a parser (key-press grammar, URL parser, resolver, signing): past
// its bound a text fails the binding with a clear reason instead of reaching them.
namespace text_bound {
inline constexpr std::size_t kName = 1024;    // user names, ids, session codes, shortcuts, host names
inline constexpr std::size_t kTarget = 8192;  // addresses and action targets
}  // namespace text_bound

// A string of at most `max_bytes` bytes (for a value that is a string; other types pass).
ValueCheck text_at_most(std::size_t max_bytes);
// The named members of an object, where they are strings, each within its bound; other values pass.
ValueCheck members_at_most(std::vector<std::pair<std::string, std::size_t>> bounds);

namespace param {
Param app();
Param window();
Param auth();            // AuthState
Param store();           // AppStore
Param capture_window();  // CaptureWindowState
Param state(StateKey key);
Param page(std::string key, ArgType type, bool optional = false, ValueCheck check = {});
inline Param str(std::string key) { return page(std::move(key), ArgType::String); }
inline Param opt_str(std::string key) { return page(std::move(key), ArgType::String, true); }
inline Param str(std::string key, std::size_t max_bytes) {
  return page(std::move(key), ArgType::String, false, text_at_most(max_bytes));
}
inline Param opt_str(std::string key, std::size_t max_bytes) {
  return page(std::move(key), ArgType::String, true, text_at_most(max_bytes));
}
inline Param boolean(std::string key) { return page(std::move(key), ArgType::Bool); }
inline Param opt_bool(std::string key) { return page(std::move(key), ArgType::Bool, true); }
inline Param number(std::string key) { return page(std::move(key), ArgType::Number); }
inline Param integer(std::string key) { return page(std::move(key), ArgType::Integer); }
inline Param any(std::string key) { return page(std::move(key), ArgType::Any); }
inline Param opt_any(std::string key) { return page(std::move(key), ArgType::Any, true); }
inline Param object(std::string key) { return page(std::move(key), ArgType::Object); }
inline Param opt_object(std::string key) { return page(std::move(key), ArgType::Object, true); }
inline Param array(std::string key) { return page(std::move(key), ArgType::Array); }
}  // namespace param

// What a command body sees: the application, the calling window, the bound states and page values.
class Call {
 public:
  Call(AppHandle& app, std::shared_ptr<Window> window, json args, std::string_view command)
      : app_(app), window_(std::move(window)), args_(std::move(args)), command_(command) {}

  AppHandle& app() const { return app_; }
  const std::shared_ptr<Window>& window() const { return window_; }
  std::string_view command() const { return command_; }
  const json& args() const { return args_; }

  template <class T>
  std::shared_ptr<T> state() const {
    return app_.states().get<T>();
  }
  // Page values; binding already checked their types.
  const json& value(std::string_view key) const;  // null when absent
  json take(std::string_view key);                // moves the value out (null when absent)
  bool has(std::string_view key) const;           // present and not null
  std::string str(std::string_view key) const;
  std::optional<std::string> opt_str(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> opt_bool(std::string_view key) const;
  double number(std::string_view key) const;
  std::int64_t integer(std::string_view key) const;

 private:
  AppHandle& app_;
  std::shared_ptr<Window> window_;
  json args_;
  std::string_view command_;
};

using SyncBody = std::function<CommandResult(Call&)>;
using AsyncBody = std::function<runtime::awaitable<CommandResult>(Call&)>;
// A synchronous body that answers later: it runs at once on the calling thread, so such calls start
// in the order they came in, hands its blocking work on and answers through the responder, once,
// from any thread. The Call ends when the body returns.
using DeferredBody = std::function<void(Call&, Responder)>;

struct CommandEntry {
  std::string name;
  Mode mode = Mode::Async;
  std::vector<Param> params;
  SyncBody sync_body;
  AsyncBody async_body;
  DeferredBody deferred_body;  // set instead of sync_body for a synchronous command that answers later
                               // (or, on an asynchronous one, instead of async_body: add_async_handoff)
};

class CommandTable {
 public:
  void add_sync(std::string name, std::vector<Param> params, SyncBody body);
  void add_sync_deferred(std::string name, std::vector<Param> params, DeferredBody body);
  void add_async(std::string name, std::vector<Param> params, AsyncBody body);
  // An asynchronous command whose body, run on the calling thread, only hands the work to a thread of
  // its own and answers from either: it spares the command the wake of a runtime thread on its way.
  // The body must not wait on anything slow.
  void add_async_handoff(std::string name, std::vector<Param> params, DeferredBody body);
  const CommandEntry* find(std::string_view name) const;
  std::vector<std::string> names() const;
  std::size_t size() const { return entries_.size(); }

 private:
  void insert(std::unique_ptr<CommandEntry> entry, std::string name, std::vector<Param> params);
  std::vector<std::unique_ptr<CommandEntry>> entries_;
  std::unordered_map<std::string_view, const CommandEntry*> by_name_;
};

// The binding error of the first param that fails, or nothing.
std::optional<std::string> bind_arguments(const CommandEntry& entry, AppHandle& app, const json& args);

// Dispatches one request. False, with nothing answered, for a name the table does not hold.
bool invoke_handler(const CommandTable& table, AppHandle& app, Request request);

// The shell's answer for a granted name without a handler.
std::string not_found_text(std::string_view name);

// Answer of a registered command whose body is not part of this build yet.
std::string not_available_text(std::string_view name);

}  // namespace brimo::shell
