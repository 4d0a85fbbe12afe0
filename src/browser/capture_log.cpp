#include "browser/capture_log.hpp"

#include <string>

#include "browser/browser_log.hpp"
#include "core/log.hpp"

namespace brimo::browser {

void capture_log(shell::AppHandle* app, std::string_view message) {
  if (app) {
    browser_log(*app, message);
    return;
  }
  log::line("[browser_capture] " + std::string(message));  // no application: standard error only
}

}  // namespace brimo::browser
