// The shell's built-in operations as the bridge answers them: the permission check first,
// then what this launcher offers of the granted ones. No GTK here; the steps that touch the
// desktop (opening a URL, dragging a window) are handed back for the shell to take.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "shell/shell.h"

namespace platform::linux_gtk {

struct BuiltinStep {
  enum class Kind {
    not_builtin,     // the launcher's command hook decides
    answer,          // resolve with `value`
    refuse,          // reject with `value`
    open_url,        // hand `value` (the URL) to the opener, answer null
    start_dragging,  // begin moving the calling window, answer null
  };
  Kind kind = Kind::not_builtin;
  shell::OrderedJson value;
};

// `window` and `page_url` are what the shell knows of the caller; `shell_version` is the
// web engine's version text.
BuiltinStep plan_builtin(std::string_view command, std::string_view window, std::string_view page_url,
                         const std::variant<shell::Json, std::string>& args, std::string_view shell_version);

// The refusal of every updater operation until the launcher has an updater.
inline constexpr std::string_view updater_not_ready = "The updater is not ready.";

}  // namespace platform::linux_gtk
