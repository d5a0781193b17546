// The shell on GTK 3 and WebKitGTK 4.1.
#pragma once

#include "shell/shell.h"

namespace platform::linux_gtk {

// A shell::Builder: GTK, one web context with the page scheme, the bridge, the windows.
std::expected<std::unique_ptr<shell::Application>, std::string> build(const config::Context& ctx,
                                                                     shell::Hooks hooks, int argc,
                                                                     char** argv);

}  // namespace platform::linux_gtk
