// The library entry: assembles the application, builds it and runs the event loop.
#pragma once

#include "shell/shell.h"

namespace app {

// Never returns to a caller that goes on: the process ends with the loop's exit code.
int run(shell::Builder build, int argc, char** argv);

}  // namespace app
