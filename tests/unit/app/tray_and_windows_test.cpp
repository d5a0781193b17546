// The tray's menu and actions, opening apps and the About window, with a small fake
// engine whose "status" answer the test chooses.
#include <sys/stat.h>

#include "engine/open_app.h"
#include "engine/tray.h"
#include "fixture.h"

namespace app {
namespace {

namespace fs = std::filesystem;

class TrayAndWindows : public testing::LauncherFixture {
 protected:
  // Each test starts with an empty running list and a fake engine, a shell script put where the
  // launcher looks for its runtime and made executable with 0755. It drops its first three
  // arguments and appends the rest as one line to engine.log. For a "status" command it prints the
  // status file, and for anything else a fixed ok answer.
  void SetUp() override {
    LauncherFixture::SetUp();
    log_ = root_ / "engine.log";
    status_ = root_ / "status.json";
    set_status(R"({"running":[]})");
    const fs::path python = resources_ / "runtime" / "python.exe";
    std::ofstream(python) << "#!/bin/sh\n"
                             "shift 3\n"
                             "echo \"$*\" >> '" + log_.string() + "'\n"
                             "case \"$1\" in\n"
                             "  status) cat '" + status_.string() + "' ;;\n"
                             "  *) echo '{\"ok\":true}' ;;\n"
                             "esac\n";
    ::chmod(python.c_str(), 0755);
  }
  // Writes beside the file and renames over it, so a status the script reads at that moment is the
  // old or the new one, never half written.
  void set_status(const std::string& json) {
    std::ofstream(status_.string() + ".tmp") << json;
    fs::rename(status_.string() + ".tmp", status_);
  }
  // One entry per engine run, in order, such as "status --json".
  std::vector<std::string> runs() {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Runs the shell's event loop until done returns true; false means twenty seconds passed first.
  bool wait_for(const std::function<bool()>& done) { return shell_->pump_until(done, std::chrono::seconds(20)); }
  // Every menu the tray was given is kept, so this counts the first menu plus each rebuild.
  std::size_t menus() { return shell_->tray_menus().size(); }
  std::size_t changed() {
    std::size_t n = 0;
    // The comparison adds 1 for each "apps:changed" emission and 0 for any other.
    for (const auto& e : shell_->emitted()) n += e.event == "apps:changed";
    return n;
  }
  core::App& the_app() { return *instance_.app; }

  fs::path log_, status_;
};

TEST_F(TrayAndWindows, FirstMenuThenARebuildFromStatus) {
  set_status(R"({"running":[{"id":"notes","url":"http://127.0.0.1:8765/"}]})");
  ASSERT_TRUE(start());
  auto tray = shell_->tray();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->id, "verdle-tray");
  EXPECT_EQ(tray->tooltip, "Zindle App Verdle");
  EXPECT_FALSE(tray->icon);  // this resource folder has no icon file: a tray without a picture
  // The first menu, set before any status arrives, starts with the "nothing" item. The second is
  // built from the engine's answer, with the port taken from the entry's URL, and a single status
  // query serves both.
  ASSERT_TRUE(wait_for([&] { return menus() >= 2; }));
  EXPECT_EQ(shell_->tray_menus()[0][0].id, "nothing");
  EXPECT_EQ(shell_->tray_menus()[1][0].text, "notes  port 8765");
  EXPECT_EQ(runs(), std::vector<std::string>{"status --json"});
}

TEST_F(TrayAndWindows, MenuActions) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_for([&] { return menus() >= 2; }));
  auto main = shell_->test_window("main");
  // A close request hides the main window rather than ending the launcher, and the picks below
  // rely on that.
  main->fire(shell::WindowEventKind::close_requested);
  ASSERT_FALSE(main->visible());

  shell_->pick("show");
  EXPECT_TRUE(main->visible());
  main->hide();
  shell_->pick("launcher-update");
  EXPECT_TRUE(main->visible());
  main->hide();
  // A single click leaves the window hidden; the double click shows it.
  shell_->tray_icon_event({shell::TrayIconEvent::Kind::click, 1});
  EXPECT_FALSE(main->visible());
  shell_->tray_icon_event({shell::TrayIconEvent::Kind::double_click, 3});
  EXPECT_TRUE(main->visible());

  // About is picked twice; the window found under "about" must then have the fixed title and a
  // 420-wide, non-resizable frame.
  shell_->pick("about");
  shell_->pick("about");
  auto about = shell_->test_window("about");
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->want().title, "About Zindle App Verdle");
  EXPECT_EQ(about->want().size.width, 420);
  EXPECT_FALSE(about->want().resizable);

  const auto before = runs().size();
  shell_->pick("nothing");
  // The id is everything after the first colon, so "stop:b:c" reaches the engine as "stop b:c
  // --json". From these three picks the wait expects exactly two "apps:changed" emissions and at
  // least two more menus.
  shell_->pick("stop:b:c");
  shell_->pick(":x");
  ASSERT_TRUE(wait_for([&] { return changed() == 2 && menus() >= 4; }));
  auto all = runs();
  ASSERT_GE(all.size(), before + 1);
  EXPECT_NE(std::find(all.begin(), all.end(), "stop b:c --json"), all.end());

  EXPECT_FALSE(shell_->exit_code());
  // Before Quit the shell reports no exit code; Quit sets it to 0.
  shell_->pick("quit");
  EXPECT_EQ(shell_->exit_code(), 0);
}

TEST_F(TrayAndWindows, StopAndUpdateHandTheEngineNoIdItMustNotSee) {
  set_status(R"({"running":[{"id":"-dash","url":"http://127.0.0.1:8765/","updateAvailable":"2.0"}]})");
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_for([&] { return menus() >= 2; }));
  // The running entry's own Stop and Update, as the rebuilt menu offers them.
  std::vector<std::string> picks;
  // The last menu is built from the "-dash" entry, and its first item holds that entry's actions.
  const shell::Menu menu = shell_->tray_menus().back();
  for (const auto& item : menu[0].items) {
    if (item.id != "open:-dash") picks.push_back(item.id);
  }
  ASSERT_EQ(picks, (std::vector<std::string>{"stop:-dash", "update:-dash"}));
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL, where a plain literal would end the string. These ids
  // carry a NUL, a newline, an escape sequence, DEL, or a leading "--" that reads as an option.
  for (const std::string& id : {"notes\0--purge"s, "notes\n"s, "\x1b[2Jnotes"s, "notes\x7f"s, "--yes"s}) {
    picks.push_back("stop:" + id);
    picks.push_back("update:" + id);
  }
  const std::size_t menus_before = menus();
  for (const auto& id : picks) shell_->pick(id);
  // Every action still ends with the pages told and the menu rebuilt.
  ASSERT_TRUE(wait_for([&] { return changed() == picks.size() && menus() >= menus_before + picks.size(); }));
  // No stop or update reached the engine for any pick, "-dash" included: every logged run is a
  // status query.
  for (const auto& run : runs()) EXPECT_EQ(run, "status --json");
}

TEST_F(TrayAndWindows, AnIdWithCharactersNoLabelTakesGetsNoWindow) {
  set_status(R"({"running":[{"id":"a b","url":"http://127.0.0.1:8765/"},{"id":"a.b","url":"http://127.0.0.1:8765/"},)"
             R"({"id":"\u00fcn\u00ef","url":"http://127.0.0.1:8765/"},{"id":"a\tb","url":"http://127.0.0.1:8765/"},)"
             R"({"id":"Notes_2/x:y-z","url":"http://127.0.0.1:8765/"}]})");
  ASSERT_TRUE(start());
  // The ending that every refused id's message must have.
  const std::string rule =
      " holds a character a window label cannot have (only letters, digits, \"-\", \"/\", \":\" and \"_\").";
  struct Case {
    const char* id_json;
    std::string id;
    std::string shown;  // the id as the sentence shows it
  };
  for (const Case& c : {Case{R"("a b")", "a b", "a b"}, Case{R"("a.b")", "a.b", "a.b"},
                        Case{R"("\u00fcn\u00ef")", "\u00fcn\u00ef", "\u00fcn\u00ef"},
                        Case{R"("a\tb")", "a\tb", "a\\u0009b"}}) {
    SCOPED_TRACE(c.id);
    auto refused = call("open_app", (std::string(R"({"id":)") + c.id_json + "}").c_str());
    ASSERT_TRUE(refused->error());
    auto error = base::json::parse(*refused->error());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->value["message"], c.id + " could not be given a window: the label app:" + c.shown + rule);
    EXPECT_EQ(shell_->test_window("app:" + c.id), nullptr);
  }
  // An id mixing every allowed kind of character opens, under the label "app:" plus the id.
  auto opened = call("open_app", R"({"id":"Notes_2/x:y-z"})");
  EXPECT_EQ(opened->answer(), R"({"id":"Notes_2/x:y-z","url":"http://127.0.0.1:8765/","where":"window"})");
  EXPECT_NE(shell_->test_window("app:Notes_2/x:y-z"), nullptr);
  EXPECT_EQ(shell_->window_labels(), (std::vector<std::string>{"app:Notes_2/x:y-z", "main"}));
}

TEST_F(TrayAndWindows, OpenAppOutcomes) {
  ASSERT_TRUE(start());
  // Before the app is running, the command refuses and tells the user to press Start.
  auto failed = call("open_app", R"({"id":"notes"})");
  ASSERT_TRUE(failed->error());
  EXPECT_NE(failed->error()->find("notes is not running, so there is nothing to open yet. Press Start first."),
            std::string::npos);

  set_status(R"({"running":[{"id":"notes"},{"id":"notes","url":"http://127.0.0.1:9/"}]})");
  EXPECT_TRUE(call("open_app", R"({"id":"notes"})")->error());  // the first entry decides

  set_status(R"({"running":[{"id":"web","url":"https://example.org/"},{"id":"notes","url":"http://127.0.0.1:8765/"}]})");
  auto far = call("open_app", R"({"id":"web"})");
  // A URL that is not on this computer is refused.
  EXPECT_NE(far->error()->find("which is not an address on this computer"), std::string::npos);

  // A signed port such as "+80" counts as unreadable, not as port 80.
  set_status(R"({"running":[{"id":"signed","url":"http://localhost:+80/"},{"id":"notes","url":"http://127.0.0.1:8765/"}]})");
  auto signed_port = call("open_app", R"({"id":"signed"})");
  EXPECT_NE(signed_port->error()->find("signed gave a link the launcher cannot read: http://localhost:+80/."),
            std::string::npos);

  // The given name becomes the window title; without one, as further down, the id is used.
  auto opened = call("open_app", R"({"id":"notes","name":"Hello Notes"})");
  EXPECT_EQ(opened->answer(), R"({"id":"notes","url":"http://127.0.0.1:8765/","where":"window"})");
  auto window = shell_->test_window("app:notes");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->want().title, "Hello Notes");
  EXPECT_EQ(window->want().size.width, 1000);
  EXPECT_TRUE(window->want().center);
  // The window may only navigate within the app's own origin.
  EXPECT_FALSE(window->navigate("https://example.org/"));
  EXPECT_TRUE(window->navigate("http://127.0.0.1:8765/next"));

  // Moves only touch memory; a close request writes every frame.
  window->place(1600, 1200, -200, 50, 2.0);
  window->fire(shell::WindowEventKind::moved);
  EXPECT_FALSE(fs::exists(home_ / ".zindleapps" / "windows.json"));
  window->fire(shell::WindowEventKind::close_requested);
  EXPECT_EQ(core::read_frames(home_ / ".zindleapps").at("notes"), (core::Frame{800, 600, -100, 25}));

  // The next window of that app opens where the last one was.
  EXPECT_TRUE(call("open_app", R"({"id":"notes"})")->answer());
  auto again = shell_->test_window("app:notes");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->want().title, "notes");
  ASSERT_TRUE(again->want().position);
  EXPECT_EQ(again->want().position->x, -100);

  // An open window is only brought forward.
  EXPECT_TRUE(call("open_app", R"({"id":"notes"})")->answer());
  // Bringing an open window forward calls show, unminimize and focus, in that order.
  EXPECT_EQ(again->calls(), (std::vector<std::string>{"show", "unminimize", "focus"}));
  EXPECT_TRUE(shell_->opened().size() == 1);  // the refused navigation only

  // A call from the app's own page is refused and opens nothing.
  auto from_app = call("open_app", R"({"id":"notes"})", "app:notes");
  EXPECT_EQ(from_app->error(), "\"Only the launcher's own windows may use its commands.\"");
}

TEST_F(TrayAndWindows, OpenInBrowserGoesThroughTheAllowList) {
  // With openInBrowser set, apps go to the browser and no app window is made.
  write_home_file("launcher.json", R"({"openInBrowser":true})");
  set_status(R"({"running":[{"id":"notes","url":"http://127.0.0.1:8765/"},{"id":"odd","url":"http://localhost:1@x/"}]})");
  ASSERT_TRUE(start());
  EXPECT_EQ(call("open_app", R"({"id":"notes"})")->answer(),
            R"({"id":"notes","url":"http://127.0.0.1:8765/","where":"browser"})");
  // A URL with "@" in its authority is refused even on a local host name.
  EXPECT_NE(call("open_app", R"({"id":"odd"})")->error()->find("The launcher does not open http://localhost:1@x/."),
            std::string::npos);
  EXPECT_EQ(shell_->opened(), std::vector<std::string>{"http://127.0.0.1:8765/"});
  EXPECT_EQ(shell_->test_window("app:notes"), nullptr);
}

TEST_F(TrayAndWindows, AboutCommands) {
  ASSERT_TRUE(start());
  // Closing About when none is open still answers null.
  EXPECT_EQ(call("about_close")->answer(), "null");
  EXPECT_EQ(call("about_open", "{}", "main")->answer(), "null");
  EXPECT_NE(shell_->test_window("about"), nullptr);
  // about_info is called from the about window itself, and its answer carries a released field.
  EXPECT_NE(call("about_info", "{}", "about")->answer()->find(R"("released":"September 29, 2026")"), std::string::npos);
  EXPECT_EQ(call("about_close", "{}", "about")->answer(), "null");
  EXPECT_EQ(shell_->test_window("about"), nullptr);
  // Only web links pass; a file URL is refused, and the message names it.
  EXPECT_EQ(call("open_external", R"({"url":"file:///etc/passwd"})")->error(),
            "\"The launcher does not open file:///etc/passwd.\"");
  EXPECT_EQ(call("open_external", R"({"url":"https://verdle.example/apps"})")->answer(), "null");
}

}  // namespace
}  // namespace app
