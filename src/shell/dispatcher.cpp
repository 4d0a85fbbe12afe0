/*
 * Registers named commands, checks a request's arguments against the command's declared parameters
 * and runs its body. A request is looked up by name, its responder is wrapped so that just the
 * first answer goes out, and then it either runs on the calling thread or is spawned as a
 * coroutine on the runtime's executor. Both routes bind first and build the Call afterwards, so a
 * body reads page values that already went through binding. Binding errors, results and caught
 * exceptions leave through the same wrapped responder.
 */
#include "shell/dispatcher.hpp"

#include <cstdio>
#include <limits>

#include "core/log.hpp"
#include "core/ui_message.hpp"

namespace brimo::shell {

namespace {
std::optional<std::string> too_long(const json& v, std::size_t max_bytes) {
  if (!v.is_string()) return std::nullopt;
  // The size is in bytes, not characters, so "é" in UTF-8 counts as 2.
  std::size_t n = v.get_ref<const std::string&>().size();
  if (n <= max_bytes) return std::nullopt;
  return "invalid length " + std::to_string(n) + ", expected a string of at most " +
         std::to_string(max_bytes) + " bytes";
}
}  // namespace

ValueCheck text_at_most(std::size_t max_bytes) {
  return [max_bytes](const json& v) { return too_long(v, max_bytes); };
}

ValueCheck members_at_most(std::vector<std::pair<std::string, std::size_t>> bounds) {
  return [bounds = std::move(bounds)](const json& v) -> std::optional<std::string> {
    if (!v.is_object()) return std::nullopt;
    // Bounds are tried in the order given and the first breach is reported; a missing member is
    // skipped, so this check does not make a member required.
    for (const auto& [key, max_bytes] : bounds) {
      auto it = v.find(key);
      if (it == v.end()) continue;
      if (auto reason = too_long(*it, max_bytes)) return "member `" + key + "`: " + *reason;
    }
    return std::nullopt;
  };
}

namespace param {
Param supplied(Param::Source source, std::string name, StateKey key = StateKey::Count_) {
  Param p;
  p.source = source;
  p.name = std::move(name);
  p.state = key;
  return p;
}
Param app() { return supplied(Param::Source::App, "app"); }
Param window() { return supplied(Param::Source::Window, "window"); }
Param state(StateKey key) { return supplied(Param::Source::State, "state", key); }
Param auth() { return supplied(Param::Source::State, "auth", StateKey::AuthState); }
Param store() { return supplied(Param::Source::State, "store", StateKey::AppStore); }
Param capture_window() { return supplied(Param::Source::State, "captureWindow", StateKey::CaptureWindowState); }
Param page(std::string key, ArgType type, bool optional, ValueCheck check) {
  Param p;
  p.source = Param::Source::Page;
  p.name = std::move(key);
  p.type = type;
  p.optional = optional;
  p.check = std::move(check);
  return p;
}
}  // namespace param

namespace {
const json& null_json() {
  static const json n = nullptr;
  return n;
}

// Describes a value the way the JSON reader's type errors do.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string: return "string " + v.dump();
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::optional<std::string> type_mismatch(const json& v, ArgType type) {
  auto invalid = [&](std::string_view expected) {
    return std::optional<std::string>("invalid type: " + describe(v) + ", expected " + std::string(expected));
  };
  switch (type) {
    case ArgType::Any: return std::nullopt;
    case ArgType::String: return v.is_string() ? std::nullopt : invalid("a string");
    case ArgType::Bool: return v.is_boolean() ? std::nullopt : invalid("a boolean");
    // Whole numbers pass as well: 3 is accepted where f64 is expected, and Call::number converts
    // it to 3.0.
    case ArgType::Number: return v.is_number() ? std::nullopt : invalid("f64");
    case ArgType::Integer:
      if (v.is_number_integer()) return std::nullopt;
      if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          return std::nullopt;
        return "invalid value: " + describe(v) + ", expected i64";
      }
      return invalid("i64");
    case ArgType::Unsigned:
      if (v.is_number_unsigned()) return std::nullopt;
      // Parsed text stores -1 as a signed integer, so it is reported as an invalid value, while
      // 1.5 falls through to the next line as an invalid type.
      if (v.is_number_integer()) return "invalid value: " + describe(v) + ", expected u64";
      return invalid("u64");
    case ArgType::Object: return v.is_object() ? std::nullopt : invalid("a map");
    case ArgType::Array: return v.is_array() ? std::nullopt : invalid("a sequence");
  }
  return std::nullopt;
}

// Answers exactly once, whichever path reaches it first.
class OnceResponder {
 public:
  explicit OnceResponder(Responder r) : r_(std::make_shared<State>(std::move(r))) {}
  void operator()(CommandResult result) const {
    // The atomic exchange lets one caller through even when two threads answer together; later
    // results are dropped silently.
    if (r_->done.exchange(true)) return;
    if (r_->respond) r_->respond(std::move(result));
  }

 private:
  struct State {
    explicit State(Responder r) : respond(std::move(r)) {}
    Responder respond;
    std::atomic<bool> done{false};
  };
  std::shared_ptr<State> r_;
};

std::string invalid_args(const std::string& key, const std::string& command, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

std::string internal_failure(std::string_view what) {
  return ui_error("rust.error.operationFailed", "The operation could not be completed.", json::object(),
                  std::string(what));
}
}  // namespace

// Returns a reference into the call's own arguments, so it must not outlive the Call; a missing
// key, or arguments that are not an object, read as null.
const json& Call::value(std::string_view key) const {
  if (!args_.is_object()) return null_json();
  auto it = args_.find(key);
  return it == args_.end() ? null_json() : *it;
}
json Call::take(std::string_view key) {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  if (it == args_.end()) return nullptr;
  // Moving out leaves a null under the key, so a second take returns null and has() then answers
  // false.
  return std::move(*it);
}
bool Call::has(std::string_view key) const { return !value(key).is_null(); }
// Anything but a string reads as empty text, so an absent value and an empty one look alike;
// opt_str keeps them apart.
std::string Call::str(std::string_view key) const {
  const json& v = value(key);
  return v.is_string() ? v.get<std::string>() : std::string();
}
std::optional<std::string> Call::opt_str(std::string_view key) const {
  const json& v = value(key);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}
bool Call::boolean(std::string_view key) const {
  const json& v = value(key);
  return v.is_boolean() && v.get<bool>();
}
std::optional<bool> Call::opt_bool(std::string_view key) const {
  const json& v = value(key);
  if (!v.is_boolean()) return std::nullopt;
  return v.get<bool>();
}
double Call::number(std::string_view key) const {
  const json& v = value(key);
  return v.is_number() ? v.get<double>() : 0.0;
}
std::int64_t Call::integer(std::string_view key) const {
  const json& v = value(key);
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) return static_cast<std::int64_t>(v.get<std::uint64_t>());
  return 0;
}

void CommandTable::add_sync(std::string name, std::vector<Param> params, SyncBody body) {
  auto entry = std::make_unique<CommandEntry>();
  entry->mode = Mode::Sync;
  entry->sync_body = std::move(body);
  insert(std::move(entry), std::move(name), std::move(params));
}

void CommandTable::add_sync_deferred(std::string name, std::vector<Param> params, DeferredBody body) {
  auto entry = std::make_unique<CommandEntry>();
  // The mode is still Sync; the filled deferred_body is what makes run_sync pass the responder on
  // instead of waiting for a return value.
  entry->mode = Mode::Sync;
  entry->deferred_body = std::move(body);
  insert(std::move(entry), std::move(name), std::move(params));
}

void CommandTable::add_async(std::string name, std::vector<Param> params, AsyncBody body) {
  auto entry = std::make_unique<CommandEntry>();
  entry->mode = Mode::Async;
  entry->async_body = std::move(body);
  insert(std::move(entry), std::move(name), std::move(params));
}

void CommandTable::add_async_handoff(std::string name, std::vector<Param> params, DeferredBody body) {
  auto entry = std::make_unique<CommandEntry>();
  // The mode says Async, yet invoke_handler tests deferred_body as well and sends such an entry
  // through run_sync on the calling thread.
  entry->mode = Mode::Async;
  entry->deferred_body = std::move(body);
  insert(std::move(entry), std::move(name), std::move(params));
}

void CommandTable::insert(std::unique_ptr<CommandEntry> entry, std::string name, std::vector<Param> params) {
  entry->name = std::move(name);
  entry->params = std::move(params);
  // The map key is a view into the entry's own name, so the name must be set before this line and
  // stay unchanged. Entries sit on the heap, so growth of the vector does not move them.
  // Registering a name twice makes find return the newer entry, while the older one stays in
  // names() and size().
  by_name_[entry->name] = entry.get();
  entries_.push_back(std::move(entry));
}

const CommandEntry* CommandTable::find(std::string_view name) const {
  auto it = by_name_.find(name);  // whole-name, byte-exact
  return it == by_name_.end() ? nullptr : it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& s : entries_) out.push_back(s->name);
  return out;
}

// Walks the parameters in declared order and stops at the first failure. It only reads the
// arguments; the values stay in place for the Call to take over.
std::optional<std::string> bind_arguments(const CommandEntry& entry, AppHandle& app, const json& args) {
  for (const Param& p : entry.params) {
    switch (p.source) {
      case Param::Source::App:
      case Param::Source::Window: break;
      case Param::Source::State:
        if (!app.states().has(p.state))
          return "state not managed for field `" + p.name + "` on command `" + entry.name + "`. The state `" +
               std::string(state_type_name(p.state)) + "` must be registered before this command can run";
        break;
      case Param::Source::Page: {
        const json* v = nullptr;
        if (args.is_object()) {
          auto it = args.find(p.name);
          if (it != args.end()) v = &*it;
        }
        // An optional key may be absent or null and then skips both checks below. A required null
        // goes on to the type check, where a String parameter rejects it and an Any parameter
        // accepts it.
        if (!v || (p.optional && v->is_null())) {
          if (p.optional) break;
          // A required "any" value takes null but not a missing key.
          return invalid_args(p.name, entry.name, "command " + entry.name + " missing required key " + p.name);
        }
        if (auto reason = type_mismatch(*v, p.type))
          return invalid_args(p.name, entry.name, *reason);
        if (p.check)
          if (auto reason = p.check(*v)) return invalid_args(p.name, entry.name, *reason);
        break;
      }
    }
  }
  return std::nullopt;
}

namespace {
void run_sync(const CommandEntry& entry, AppHandle& app, Request& req, const OnceResponder& respond) {
  if (auto err = bind_arguments(entry, app, req.args)) return respond(std::unexpected(std::move(*err)));
  // Binding reads req.args, so it has to come before this move. The Call keeps just a view of the
  // command name, which is why the entry must outlive it.
  Call call(app, req.window, std::move(req.args), entry.name);
  try {
    // The body receives a copy that shares the once-only flag, so if it answers and then throws,
    // the handler's second answer is dropped.
    if (entry.deferred_body) return entry.deferred_body(call, respond);
    respond(entry.sync_body(call));
  } catch (const std::exception& e) {
    respond(std::unexpected(internal_failure(std::string(entry.name) + ": " + e.what())));
  }
}

// The request and responder are taken by value so the coroutine frame owns them after
// invoke_handler has returned; entry and app are references and must outlive the task.
runtime::awaitable<void> run_async(const CommandEntry& entry, AppHandle& app, Request req, OnceResponder respond) {
  if (auto err = bind_arguments(entry, app, req.args)) {
    respond(std::unexpected(std::move(*err)));
    co_return;
  }
  Call call(app, req.window, std::move(req.args), entry.name);
  // An exception from the body is not caught here; it ends the coroutine and reaches the
  // completion handler given to co_spawn.
  CommandResult result = co_await entry.async_body(call);
  respond(std::move(result));
}
}  // namespace

bool invoke_handler(const CommandTable& table, AppHandle& app, Request request) {
  const CommandEntry* entry = table.find(request.name);
  // The request was taken by value, so a caller that wants to answer an unknown name needs its own
  // copy of the responder.
  if (!entry) return false;
  OnceResponder respond(std::move(request.respond));
  if (entry->mode == Mode::Sync || entry->deferred_body) {
    run_sync(*entry, app, request, respond);
    return true;
  }
  std::string name = entry->name;
  boost::asio::co_spawn(runtime::executor(), run_async(*entry, app, std::move(request), respond),
                        [respond, name](std::exception_ptr e) {
                          // A null pointer means the coroutine finished and has already answered.
                          if (!e) return;
                          std::string what = "unknown failure";
                          try {
                            std::rethrow_exception(e);
                          } catch (const std::exception& ex) {
                            what = ex.what();
                          } catch (...) {
                          }
                          respond(std::unexpected(internal_failure(name + ": " + what)));
                        });
  return true;
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string not_available_text(std::string_view name) {
  return ui_message_text("rust.common.notAvailable", "This feature is not available in this build yet ({command}).",
                         json{{"command", std::string(name)}});
}

}  // namespace brimo::shell
