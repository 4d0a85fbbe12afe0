/*
 * Builds the progress events of the ARK server commands. Both payload builders end in
 * progress_payload, and emit_step sends its result under the fixed ARK game id.
 */
#include "ark/ark_progress.hpp"

#include "ark/ark_server_files.hpp"
#include "trust/progress.hpp"

namespace brimo::ark {

// Clamping comes before the cast to unsigned, where -1 would turn into 4294967295.
json progress_payload(std::string_view game_id, std::string_view phase, const UiMessage& message, int pct) {
  return trust::integration_progress_payload(game_id, phase, message,
                                             static_cast<std::uint32_t>(std::clamp(pct, 0, 100)));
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
    // A text that carries no ui-message is not shown; this general message takes its place.
    m = new_ui_message("rust.ark.updateFailed", "Could not update the ARK server.");
  }
  return progress_payload(game_id, "error", m, 0);
}

void emit_step(shell::AppHandle& app, std::string_view phase, const UiMessage& message, int pct) {
  app.emit(trust::kIntegrationProgressEvent, progress_payload(kArkGameId, phase, message, pct));
}

}  // namespace brimo::ark
