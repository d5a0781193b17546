// The bridge's wire texts: what the relay sends ({id, cmd, args}) and the envelope the
// native side answers with ({id, ok, value} or {id, ok, error}). No GTK here.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace platform::linux_gtk {

struct CallMessage {
  shell::Json id;  // echoed in the answer; null when the text had none
  std::string command;
  shell::Json args;  // an empty object when the message had none
};

struct CallRefusal {
  shell::Json id;
  std::string message;
};

std::expected<CallMessage, CallRefusal> read_call_message(std::string_view text);

// Compact envelope texts; `id` as read from the call.
std::string answer_text(const shell::Json& id, const shell::OrderedJson& value);
std::string error_text(const shell::Json& id, const shell::OrderedJson& error);

}  // namespace platform::linux_gtk
