// The About window's script. Its commands arrive in a later step; for now the page only
// marks its static frame as drawn.
"use strict";

document.documentElement.dataset.ready = "1";
