/*
 * Manages the main and About windows and builds the About page's data. Windows are looked up by
 * label, and an existing one is brought forward instead of a second being made. The release date
 * of the running version comes from a "## version - date" heading in the changelog, rewritten as
 * "Month day, year" when it is a plain year-month-day.
 */
#include "launcher/windows.h"

#include <array>

#include "base/text.h"
#include "config/identity.h"
#include "launcher/changelog.h"

namespace launcher {

namespace {

// Shows, unminimises and focuses; each failure is ignored and the next step still tried.
void bring_forward(shell::Window& w) {
  (void)w.show();
  (void)w.unminimize();
  (void)w.focus();
}

}  // namespace

// Without a main window nothing happens and on_main_shown is not called. When the window exists,
// the hook runs whatever the bring_forward steps returned.
void show_main_window(core::App& app) {
  auto main = app.shell.window("main");
  if (!main) return;
  bring_forward(*main);
  if (app.on_main_shown) app.on_main_shown();
}

shell::Status open_about_window(core::App& app) {
  if (auto about = app.shell.window("about")) {
    bring_forward(*about);
    return {};
  }
  // Size and centring are applied again after creation; failures there are ignored, since the
  // window already exists.
  shell::WindowSpec want;
  want.label = "about";
  want.url = "about.html";
  want.title = "About " + std::string(config::product_name);
  want.size = {420, 715};
  want.resizable = false;
  want.maximizable = false;
  want.center = true;
  auto made = app.shell.create_window(want);
  if (!made) return std::unexpected(made.error());
  (void)(*made)->set_size({420, 715});
  (void)(*made)->center();
  return {};
}

void close_about_window(core::App& app) {
  if (auto about = app.shell.window("about")) (void)about->close();
}

// The text must split on dashes into exactly three pieces. The year must be four characters, all
// digits apart from an optional leading '+'. The month must be 1 to 12 and the day 1 to 31, with
// no check per month. Example: YYYY-03-07 becomes "March 7, YYYY". Any other text is returned
// unchanged.
std::string release_date_text(std::string_view date) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    auto dash = date.find('-', start);
    pieces.push_back(date.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (pieces.size() != 3) return std::string(date);
  std::string_view year = pieces[0];
  if (year.size() != 4) return std::string(date);
  for (std::size_t i = year.starts_with('+') ? 1 : 0; i < year.size(); ++i) {
    if (year[i] < '0' || year[i] > '9') return std::string(date);
  }
  auto month = base::text::parse_bounded(pieces[1], 1000);
  auto day = base::text::parse_bounded(pieces[2], 1000);
  if (!month || *month < 1 || *month > 12 || !day || *day < 1 || *day > 31) return std::string(date);
  static constexpr std::array<const char*, 12> months = {"January", "February", "March",     "April",
                                                         "May",     "June",     "July",      "August",
                                                         "September", "October", "November", "December"};
  return std::string(months[*month - 1]) + " " + std::to_string(*day) + ", " + std::string(year);
}

// Lines may end in CRLF. The first heading whose trimmed version matches decides the result, so an
// empty date there gives none even if a later heading matches too. Only the first " - " splits the
// heading.
std::optional<std::string> released(std::string_view notes, std::string_view version) {
  for (std::size_t start = 0; start < notes.size();) {
    auto end = notes.find('\n', start);
    std::string_view line = notes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? notes.size() : end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with("## ")) continue;
    line.remove_prefix(3);
    auto sep = line.find(" - ");
    if (sep == std::string_view::npos) continue;
    if (base::text::trim(line.substr(0, sep)) != version) continue;
    auto date = base::text::trim(line.substr(sep + 3));
    if (date.empty()) return std::nullopt;
    return release_date_text(date);
  }
  return std::nullopt;
}

base::json::Ordered about_info() {
  base::json::Ordered info;
  info["version"] = config::version;
  auto date = released(changelog, config::version);
  // The date is null when no heading names the version; links are copied in their configured
  // order.
  info["released"] = date ? base::json::Ordered(*date) : base::json::Ordered(nullptr);
  info["links"] = base::json::Ordered::array();
  for (auto link : config::about_links) info["links"].push_back(link);
  return info;
}

}  // namespace launcher
