#pragma once
// Per-window command permissions: the manifests of the application and the shell's components, the
// capabilities of "main" and "tiktok-capture", and the gate that judges every page call.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brimo::shell {

struct Permission {
  std::string id;
  std::vector<std::string> allow;  // command names within the component
  std::vector<std::string> deny;
};

struct PermissionSet {
  std::string id;
  std::string description;
  std::vector<std::string> permissions;  // permission or set ids; may carry a "component:" prefix
};

struct Manifest {
  std::string component;  // "" for the application's own, else "core:window", "store", ...
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> sets;
};

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;      // glob patterns
  std::vector<std::string> webviews;     // glob patterns; empty: any web view
  std::vector<std::string> permissions;  // granted permissions or sets
  bool local = true;
};

struct GrantEntry {
  bool local = true;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
};

// The application's 87 commands: the default set's 86 in their order, then "browser_capture_forward".
const std::vector<std::string>& application_commands();
// The default set's entries (every application command but "browser_capture_forward").
const std::vector<std::string>& application_default_set();

const std::vector<Manifest>& manifests();
const std::vector<Capability>& capabilities();

class Authority {
 public:
  static Authority resolve(const std::vector<Manifest>& manifests, const std::vector<Capability>& caps);

  // Nothing when the call may go to its handler, else the refusal text.
  std::optional<std::string> check(std::string_view key, std::string_view window_label,
                                   std::string_view webview_label, bool local_origin) const;
  const std::unordered_map<std::string, std::vector<GrantEntry>>& allowed() const { return allowed_; }
  const std::unordered_map<std::string, std::vector<GrantEntry>>& denied() const { return denied_; }

 private:
  std::unordered_map<std::string, std::vector<GrantEntry>> allowed_;
  std::unordered_map<std::string, std::vector<GrantEntry>> denied_;
};

// The process's authority, resolved once.
const Authority& authority();

// "plugin:<component>|<command>" for a shell component command, the bare name for the application's.
std::string command_key(std::string_view component, std::string_view command);
bool glob_match(std::string_view pattern, std::string_view text);
std::string refusal_text(std::string_view key);

}  // namespace brimo::shell
