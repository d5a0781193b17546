// The models watcher in the launcher's life: its child, its lines, the window hooks.
#include <signal.h>

#include "fixture.h"

namespace app::testing {
namespace {

// An engine whose watch reports one load and one failure, then stays up; every other
// verb answers an empty status. Each watch child writes its pid to "watch-pids".
class ModelsWatcher : public LauncherFixture {
 protected:
  void SetUp() override {
    LauncherFixture::SetUp();
    const fs::path python = resources_ / "runtime" / "python.exe";
    std::ofstream(python) << "#!/bin/sh\n"
                             "if [ \"$4\" = models ]; then\n"
                             "  echo $$ >> '" << (root_ / "watch-pids").string() << "'\n"
                             "  if [ -f '" << (root_ / "hold").string() << "' ]; then\n"
                             "    while [ ! -f '" << (root_ / "go").string() << "' ]; do sleep 0.02; done\n"
                             "  fi\n"
                             "  echo '{\"command\":\"models\",\"event\":\"loaded\",\"id\":\"m1\",\"units\":4,"
                             "\"npu\":{\"total\":8,\"used\":4,\"available\":4}}'\n"
                             "  echo '{\"error\":{\"message\":\"The Zindle went away.\"}}'\n"
                             "  exec sleep 60\n"
                             "fi\n"
                             "echo '{\"running\":[]}'\n";
    fs::permissions(python, fs::perms::owner_all);
    watch_at_setup_ = true;
  }

  std::vector<std::string> events(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& e : shell_->emitted()) {
      if (e.event == name) out.push_back(e.payload);
    }
    return out;
  }

  std::vector<pid_t> watch_pids() {
    std::vector<pid_t> out;
    std::ifstream in(root_ / "watch-pids");
    for (pid_t p; in >> p;) out.push_back(p);
    return out;
  }

  bool wait_for(const std::function<bool()>& done) { return shell_->pump_until(done, std::chrono::seconds(20)); }
  void load_the_main_page(bool hidden_first);
};

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST_F(ModelsWatcher, ChangeLinesReachTheCacheThePagesAndTheTray) {
  core::Snapshot cached;
  cached.downloaded = {core::Model{"a", "x", std::nullopt, 1, std::nullopt},
                       core::Model{"m1", "chat", "text", std::nullopt, std::nullopt}};
  std::ofstream(root_ / "hold").close();  // the child's lines wait until the cache is set
  ASSERT_TRUE(start());
  {
    std::lock_guard lock(instance_.launcher->models.mutex);
    instance_.launcher->models.snapshot = cached;
  }
  std::ofstream(root_ / "go").close();
  const std::size_t menus_at_setup = shell_->tray_menus().size();

  ASSERT_TRUE(wait_for([&] { return !events("models:change").empty() && !events("models:trouble").empty(); }));
  EXPECT_EQ(events("models:change")[0],
            R"({"event":"loaded","id":"m1","kind":null,"units":4,"state":null,"npu":{"total":8,"used":4,"available":4}})");
  EXPECT_EQ(events("models:trouble"), (std::vector<std::string>{R"("The Zindle went away.")"}));
  EXPECT_EQ(instance_.launcher->models.revision.load(), 1u);

  auto now = instance_.launcher->models.copy();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->npu, (core::Npu{8, 4, 4}));
  ASSERT_EQ(now->loaded.size(), 1u);
  // A fresh record from the line: what the downloaded one said is not carried over.
  EXPECT_EQ(now->loaded[0], (core::Model{"m1", std::nullopt, std::nullopt, 4, std::nullopt}));
  ASSERT_EQ(now->downloaded.size(), 1u);
  EXPECT_EQ(now->downloaded[0].id, "a");

  EXPECT_TRUE(wait_for([&] { return shell_->tray_menus().size() > menus_at_setup; }));
}

TEST_F(ModelsWatcher, WithNothingCachedTheRevisionStillMoves) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_for([&] { return !events("models:change").empty(); }));
  EXPECT_FALSE(instance_.launcher->models.copy());
  EXPECT_EQ(instance_.launcher->models.revision.load(), 1u);
}

TEST_F(ModelsWatcher, ClosingTheMainWindowEndsTheChildAndShowingItStartsAnother) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_for([&] { return watch_pids().size() == 1; }));
  const pid_t first = watch_pids()[0];
  EXPECT_TRUE(alive(first));
  // Parked in the slot, where a stop finds it (before that the thread ends it itself).
  auto& slot = *instance_.launcher->watch.child;
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(slot.mutex);
    return slot.child.has_value();
  }));

  shell_->test_window("main")->fire(shell::WindowEventKind::close_requested);
  EXPECT_FALSE(alive(first));  // ended and reaped before the hook returned
  EXPECT_FALSE(instance_.launcher->watch.active->load());

  EXPECT_EQ(call("show_window")->answer(), "null");
  ASSERT_TRUE(wait_for([&] { return watch_pids().size() == 2; }));
  EXPECT_TRUE(alive(watch_pids()[1]));
}

// Setup leaves the engine alone until the main page has loaded; then the watcher starts,
// unless the window was hidden meanwhile, and the tray's first rebuild comes either way.
void ModelsWatcher::load_the_main_page(bool hidden_first) {
  shell_->pages_load_at_once = false;
  ASSERT_TRUE(start());
  auto main = shell_->test_window("main");
  EXPECT_FALSE(instance_.launcher->watch.active->load());
  EXPECT_EQ(shell_->tray_menus().size(), 1u);  // the first menu, made with the tray
  if (hidden_first) main->fire(shell::WindowEventKind::close_requested);

  main->finish_load();
  EXPECT_EQ(instance_.launcher->watch.active->load(), !hidden_first);
  ASSERT_TRUE(wait_for([&] { return shell_->tray_menus().size() >= 2; }));
  if (hidden_first) {
    EXPECT_TRUE(watch_pids().empty());
  } else {
    EXPECT_TRUE(wait_for([&] { return watch_pids().size() == 1; }));
  }
}

TEST_F(ModelsWatcher, StartsOnceTheMainPageHasLoaded) { load_the_main_page(false); }
TEST_F(ModelsWatcher, StaysOffWhenTheMainWindowWasHiddenBeforeItsPageLoaded) { load_the_main_page(true); }

// A stop that reaches the child slot before a starting thread has parked its child, and a
// new start right after: of the two threads only the current one may keep a child.
TEST_F(ModelsWatcher, AChildParkedAfterAStopIsEndedNotLeft) {
  watch_at_setup_ = false;
  ASSERT_TRUE(start());
  core::ModelsWatch& watch = instance_.launcher->watch;
  {
    // Holding the slot keeps both threads between their start and their parking.
    std::unique_lock slot(watch.child->mutex);
    device::start_models_watch(watch, *instance_.app);
    ASSERT_TRUE(wait_for([&] { return watch_pids().size() == 1; }));
    // The stop's own turn at the slot found it empty.
    watch.active->store(false);
    watch.generation->fetch_add(1);
    device::start_models_watch(watch, *instance_.app);
    ASSERT_TRUE(wait_for([&] { return watch_pids().size() == 2; }));
  }
  // A child left running keeps its readers, and so the watcher, from ending.
  const bool ended = device::end_models_watch(watch, std::chrono::seconds(10));
  for (const pid_t pid : watch_pids()) {
    EXPECT_FALSE(alive(pid)) << pid;
    if (alive(pid)) ::kill(pid, SIGKILL);
  }
  EXPECT_TRUE(ended);
}

TEST_F(ModelsWatcher, AnEngineThatWillNotStartIsToldAndTriedAgain) {
  fs::permissions(resources_ / "runtime" / "python.exe", fs::perms::owner_read);
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_for([&] { return events("models:trouble").size() >= 2; }));
  EXPECT_EQ(events("models:trouble")[0], R"("The verdle could not be started: Permission denied.")");
}

}  // namespace
}  // namespace app::testing
