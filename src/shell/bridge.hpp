#pragma once
// The host side of the page bridge: the script injected into the app's top frame, the message format
// between that script and the host, and the routing of one page call through the permission gate to
// the application's commands or to a shell component.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/json.hpp"
#include "shell/bridge_message.hpp"
#include "shell/dispatcher.hpp"
#include "shell/permissions.hpp"
#include "shell/webview_window.hpp"

namespace brimo::shell {

// The isolated script world of the bridge and its message handler's name.
inline constexpr const char* kBridgeWorld = "brimo-bridge";
inline constexpr const char* kBridgeHandler = "brimo";

// Injected at document start, top frame only, into pages under brimo://localhost/.
const std::string& bridge_script();

// A shell component command ("plugin:event|listen", …), run on the main thread; answers exactly once.
using ComponentHandler = std::function<void(AppHandle&, const std::shared_ptr<WebViewWindow>&, const json& args, Responder)>;

class ComponentRegistry {
 public:
  void add(std::string key, ComponentHandler handler) { handlers_[std::move(key)] = std::move(handler); }
  const ComponentHandler* find(std::string_view key) const {
    auto it = handlers_.find(std::string(key));
    return it == handlers_.end() ? nullptr : &it->second;
  }

 private:
  std::unordered_map<std::string, ComponentHandler> handlers_;
};

// The text the bridge's promise resolves with: {"ok": true, "value": v} or {"ok": false, "error": text}.
std::string reply_text(const CommandResult& result);

// Judges one page call by the window's grants (local: the view shows the app's own origin) and hands it
// to the application's dispatcher or to a shell component. `respond` is called exactly once.
void route_page_call(AppHandle& app, const Authority& authority, const CommandTable& table,
                     const ComponentRegistry& components, const std::shared_ptr<WebViewWindow>& window,
                     std::string command, json args, Responder respond);

// One message as the bridge script posted it: read (a message that cannot be read is answered with
// why, and nothing runs), then routed as above.
void handle_bridge_message(AppHandle& app, const Authority& authority, const CommandTable& table,
                           const ComponentRegistry& components, const std::shared_ptr<WebViewWindow>& window,
                           std::string_view text, Responder respond);

}  // namespace brimo::shell
