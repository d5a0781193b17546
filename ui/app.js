// The main window's script. The views arrive in later steps; for now the page only marks
// its static frame as drawn, so tests and the shell can tell the script ran.
"use strict";

document.documentElement.dataset.ready = "1";
