// What the start-up benchmark reads of the launcher (an automation build started with
// --report-load) and of its bare floor, on standard output, in milliseconds since the
// kernel started the process:
//   "step <ms> <name>"  as each start-up step ends,
//   "loaded <ms>"       at the main view's first finished load,
//   "page <ms> <name>"  the page's own milestones (first paint and the like), a little later.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <vector>

namespace platform::linux_gtk::startup_report {

bool wanted(const std::vector<std::string>& args);
void step(std::string_view name);
// Reports the first finished load of `view`, then the page's milestones.
void watch_first_load(WebKitWebView* view);

}  // namespace platform::linux_gtk::startup_report
