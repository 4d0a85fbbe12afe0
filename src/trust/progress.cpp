/*
 * Builds the JSON payload of one progress step and emits it to the page through the app handle.
 * Building is separate from sending, so the payload can be made without an app.
 */
#include "trust/progress.hpp"

namespace brimo::trust {

json integration_progress_payload(std::string_view game_id, std::string_view phase, const UiMessage& message,
                                  std::uint32_t pct) {
  json p = json::object();
  p["gameId"] = std::string(game_id);
  p["phase"] = std::string(phase);
  p["kind"] = std::string(kUiMessageKind);
  p["schemaVersion"] = 1;
  p["messageKey"] = message.code;
  // Anything but an object becomes {}, so the page gets an object either way.
  p["params"] = message.params.is_object() ? message.params : json::object();
  p["message"] = message.fallback;
  p["debugId"] = message.debug_id ? json(*message.debug_id) : json(nullptr);
  p["pct"] = pct;
  return p;
}

void emit_integration_progress(shell::AppHandle& app, std::string_view game_id, std::string_view phase,
                               UiMessage message, std::uint32_t pct) {
  app.emit(kIntegrationProgressEvent, integration_progress_payload(game_id, phase, message, pct));
}

}  // namespace brimo::trust
