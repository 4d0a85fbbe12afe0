#pragma once
// The one exit of every capture and relay diagnostic line.
#include <string_view>

#include "shell/app.hpp"

namespace brimo::browser {

// Through `browser_log` (standard error, "browser-capture.log" and the run's file); with no
// application, standard error only.
void capture_log(shell::AppHandle* app, std::string_view message);

}  // namespace brimo::browser
