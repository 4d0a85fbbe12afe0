#pragma once
// The one exit of every capture and relay diagnostic line.
#include <string_view>

#include "shell/app.hpp"

namespace brimo::browser {

// "[{ms}][run={}][thread=ThreadId(n)] {message}" to standard error (as "[browser_capture] {line}")
// and, when the data folder resolves, to "browser-capture.log" there. `app` may be null (no file).
void capture_log(shell::AppHandle* app, std::string_view message);

}  // namespace brimo::browser
