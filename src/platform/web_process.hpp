#pragma once
// The WebKitGTK side of a view's health: the end of its web process, its finished navigations and
// scripts evaluated in its page. Every function here runs on the main thread, and so do the callbacks.
#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <string>

#include "shell/app.hpp"

namespace brimo::platform {

// WebKit's reason numbers (WebKitWebProcessTerminationReason).
enum class WebProcessEnd { Crashed = 0, ExceededMemoryLimit = 1, TerminatedByApp = 2 };

// The WebKitWebView of a shell window, or null when the window is not a WebKitGTK one.
WebKitWebView* web_view_of(shell::Window& window);

void on_web_process_terminated(WebKitWebView* view, std::function<void(WebProcessEnd)> fn);
// A navigation that finished (success) or failed (error code of its GError, with its text).
void on_navigation_completed(WebKitWebView* view, std::function<void(bool success, int error_code)> fn);

// Evaluates `script` in the page's own world; the answer is the value as text, or the error's text.
void evaluate_script(WebKitWebView* view, const std::string& script,
                     std::function<void(std::expected<std::string, std::string>)> done);

}  // namespace brimo::platform
