/*
 * Turns the posted text into a command name and its arguments, or into an error text for the page.
 * The cheap checks on the raw text come first, then the parse, then the checks on the message's
 * shape.
 */
#include "shell/bridge_message.hpp"

#include "shell/json_depth.hpp"

namespace brimo::shell {

std::expected<std::pair<std::string, json>, std::string> parse_bridge_message(std::string_view text) {
  if (text.size() > kMaxBridgeMessageBytes)
    return std::unexpected("invalid bridge message: larger than " + std::to_string(kMaxBridgeMessageBytes) + " bytes");
  if (json_text_depth(text) > kMaxBridgeMessageDepth)
    return std::unexpected("invalid bridge message: nested deeper than " + std::to_string(kMaxBridgeMessageDepth) +
                           " levels");
  // The parser would take a NUL byte for the end of the text and drop what follows unseen.
  if (text.find('\0') != std::string_view::npos) return std::unexpected(std::string("invalid bridge message"));
  // Exceptions are switched off, so malformed text comes back as a discarded value.
  json msg = json::parse(text, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) return std::unexpected(std::string("invalid bridge message"));
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
    return std::unexpected(std::string("invalid bridge message: no command name"));
  json args = json::object();
  // Moving args out leaves the separate cmd member intact for the next line.
  // {"cmd":"x","args":null} gives "x" and {}.
  if (auto a = msg.find("args"); a != msg.end() && !a->is_null()) args = std::move(*a);
  return std::pair{cmd->get<std::string>(), std::move(args)};
}

}  // namespace brimo::shell
