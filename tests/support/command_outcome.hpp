#pragma once
// One command through the dispatcher, its answer read as a value or as the fields of its ui-message.
#include <chrono>
#include <string>

#include "app/command_table.hpp"
#include "core/ui_message.hpp"
#include "support/test_app.hpp"

namespace brimo::test {

struct Outcome {
  bool ok = false;
  json value;        // on success
  std::string code;  // on failure: the ui-message's code, or a note that it was none
  json params;
  bool debug_id = false;
  std::string raw;  // the failure text as answered
};

inline Outcome invoke_command(shell::AppHandle& app, const std::string& name, const json& args,
                              std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  auto a = invoke_and_wait(commands::command_table(), app, name, args, timeout);
  Outcome o;
  if (!a.result) {
    o.code = "<no answer>";
    return o;
  }
  if (a.result->has_value()) {
    o.ok = true;
    o.value = json::parse((*a.result)->dump());
    return o;
  }
  o.raw = a.result->error();
  auto rec = parse_ui_message_text(o.raw);
  if (!rec) {
    o.code = "<not a ui-message: " + o.raw + ">";
    return o;
  }
  o.code = (*rec)["code"].get<std::string>();
  o.params = (*rec)["params"];
  o.debug_id = rec->contains("debugId");
  return o;
}

}  // namespace brimo::test
