#include "ark/ark_progress.hpp"

#include "ark/ark_server_files.hpp"

namespace brimo::ark {

json progress_payload(std::string_view game_id, std::string_view phase, const UiMessage& message, int pct) {
  json p = json::object();
  p["debugId"] = message.debug_id ? json(*message.debug_id) : json(nullptr);
  p["gameId"] = std::string(game_id);
  p["kind"] = std::string(kUiMessageKind);
  p["message"] = message.fallback;
  p["messageKey"] = message.code;
  p["params"] = message.params.is_object() ? message.params : json::object();
  p["pct"] = std::clamp(pct, 0, 100);
  p["phase"] = std::string(phase);
  p["schemaVersion"] = 1;
  return p;
}

json failure_payload(std::string_view game_id, std::string_view error) {
  UiMessage m;
  if (auto rec = parse_ui_message_text(error)) {
    m.code = (*rec)["code"].get<std::string>();
    m.fallback = (*rec)["fallback"].get<std::string>();
    m.params = (*rec)["params"];
    if (rec->contains("debugId") && (*rec)["debugId"].is_string())
      m.debug_id = (*rec)["debugId"].get<std::string>();
  } else {
    m = new_ui_message("rust.ark.updateFailed", "Could not update the ARK server.");
  }
  return progress_payload(game_id, "error", m, 0);
}

void emit_step(shell::AppHandle& app, std::string_view phase, const UiMessage& message, int pct) {
  app.emit("integration-progress", progress_payload(kArkGameId, phase, message, pct));
}

}  // namespace brimo::ark
