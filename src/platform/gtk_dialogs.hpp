#pragma once
// Native GTK file dialogs, shown on the main thread; the waiting command keeps its own thread free.
#include <memory>

#include "shell/file_dialogs.hpp"

namespace brimo::platform {

// The GTK implementation; the desktop shell installs it with shell::set_file_dialogs at start.
std::shared_ptr<shell::FileDialogs> gtk_file_dialogs();

}  // namespace brimo::platform
