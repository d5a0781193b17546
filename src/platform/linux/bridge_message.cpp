/*
 * Turns a page's bridge call text into its id, command and args, and builds the compact answer and
 * error envelopes that go back to the page.
 */
#include "platform/linux/bridge_message.h"

namespace platform::linux_gtk {

std::expected<CallMessage, CallRefusal> read_call_message(std::string_view text) {
  auto parsed = base::json::parse(text);
  // A parse or shape failure carries a null id, because no id has been read yet.
  if (!parsed) return std::unexpected(CallRefusal{nullptr, "The call is not valid JSON: " + parsed.error() + "."});
  auto& v = parsed->value;
  if (!v.is_object()) return std::unexpected(CallRefusal{nullptr, "The call is not a JSON object."});

  CallMessage m;
  // The id is read before the command is checked, so a call without a usable cmd still gets its
  // own id echoed in the refusal.
  if (auto it = v.find("id"); it != v.end()) m.id = std::move(*it);
  auto cmd = v.find("cmd");
  if (cmd == v.end() || !cmd->is_string()) {
    return std::unexpected(CallRefusal{std::move(m.id), "The call names no command."});
  }
  m.command = cmd->get<std::string>();
  if (auto it = v.find("args"); it != v.end()) {
    m.args = std::move(*it);
  } else {
    // A call without args gets an empty object rather than null; an args key given as null stays
    // null.
    m.args = shell::Json::object();
  }
  return m;
}

// The parts are the writer's own texts, so joining them gives valid JSON without copying
// a large answer into another value first.
std::string answer_text(const shell::Json& id, const shell::OrderedJson& value) {
  return "{\"id\":" + base::json::write_compact(id) + ",\"ok\":true,\"value\":" + base::json::write_compact(value) +
         "}";
}

std::string error_text(const shell::Json& id, const shell::OrderedJson& error) {
  return "{\"id\":" + base::json::write_compact(id) + ",\"ok\":false,\"error\":" + base::json::write_compact(error) +
         "}";
}

}  // namespace platform::linux_gtk
