#pragma once
// A native error notice with one OK button and no owner window, shown from the main loop without
// blocking it; any thread may ask for one.
#include <string>

namespace brimo::platform {

void show_error_notice(std::string title, std::string text);

}  // namespace brimo::platform
