/*
 * Starts no thread: it only logs that global shortcuts are unavailable here.
 */
#include "hotkeys.hpp"

#include "core/log.hpp"

namespace brimo {

void start_hotkey_threads(shell::AppHandle&, std::shared_ptr<HotkeyBindings>) {
  log::line("[hotkey] atalhos globais indisponiveis nesta build");
}

}  // namespace brimo
