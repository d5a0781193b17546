// The engine-backed commands through the real dispatcher, with the stand-in engine as the
// child. The carried Python is a wrapper that logs each engine run, so what the launcher
// passed and how many runs it made (the tray rebuild's status run among them) can be read.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <sstream>
#include <thread>

#include "fixture.h"
#include "unit/engine/fake_engine.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The trouble object for a refusal with no special help: no port is offered and no log is offered.
// Errors are compared as whole strings, so its member order must match the launcher's.
const std::string kPlainTrouble = R"({"head":"That did not work","also":"","offerPort":null,"offerLog":false})";

// Builds the exact error text a refused engine command gives the page. Only the message is
// JSON-escaped here; commentary and trouble must already be JSON text. error_answer("x is not an
// app id.") gives {"message":"x is not an app id.","commentary":[],"trouble":{...plain}}.
std::string error_answer(const std::string& message, const std::string& commentary = "[]",
                         const std::string& trouble = kPlainTrouble) {
  return R"({"message":)" + base::json::write_compact(base::json::Value(message)) + R"(,"commentary":)" +
         commentary + R"(,"trouble":)" + trouble + "}";
}

// Polls every 20 ms and returns false once the limit has passed, so callers can put it under
// ASSERT or EXPECT rather than hang.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A listening socket on 127.0.0.1; closed when it goes.
class HeldPort {
 public:
  // Port 0 lets the kernel pick a free port, and getsockname reads back the one chosen. held_ is
  // true only if bind, listen and getsockname all succeed. On a failed bind the && stops early, a
  // keeps the requested port, and port() reports that.
  explicit HeldPort(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    socklen_t len = sizeof a;
    held_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(fd_, 1) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    port_ = ntohs(a.sin_port);
  }
  // Closes the descriptor even when nothing was held.
  ~HeldPort() { ::close(fd_); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  bool held() const { return held_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  bool held_ = false;
  std::uint16_t port_ = 0;
};

// One engine run as the wrapper logged it: HOME, USERPROFILE and the whole argument list.
struct EngineRun {
  std::string home, userprofile;
  std::vector<std::string> args;
};

// Replaces the fixture's placeholder Python with a logging wrapper before the launcher starts.
// Each test then begins with an empty log after the start-up tray rebuild.
class EngineCommands : public testing::LauncherFixture {
 protected:
  void SetUp() override {
    LauncherFixture::SetUp();
    // /proc/self/exe gives the test binary's own path, and the real runtime is looked for beside
    // it.
    const fs::path real = fs::read_symlink("/proc/self/exe").parent_path() / "runtime" / "python.exe";
    ASSERT_TRUE(fs::exists(real)) << "the build lays out the carried runtime beside the tests: " << real;
    log_ = root_ / "runs.log";
    python_ = resources_ / "runtime" / "python.exe";
    // The wrapper only logs runs whose first argument is -m, which is how the engine is started.
    // It writes a tab-separated run line, runs the real Python, then appends end and exits with
    // the real exit code. all_ended relies on that run-and-end pairing.
    const std::string r = "'" + real.string() + "'", l = "'" + log_.string() + "'";
    // Apps started by the engine get this Python too; only the engine's own runs are logged.
    std::ofstream(python_) << "#!/bin/sh\n"
                           << "if [ \"$1\" != -m ]; then exec " << r << " \"$@\"; fi\n"
                           << "T=$(printf '\\t')\n"
                           << "line=\"run$T$HOME$T$USERPROFILE\"\n"
                           << "for a in \"$@\"; do line=\"$line$T$a\"; done\n"
                           << "printf '%s\\n' \"$line\" >> " << l << "\n"
                           << r << " \"$@\"\n"
                           << "code=$?\n"
                           << "echo end >> " << l << "\n"
                           << "exit $code\n";
    // owner_all makes the script executable and replaces every other permission bit.
    fs::permissions(python_, fs::perms::owner_all);
    // Set before start(), so the launcher is started with it.
    environment_ = environment_.with("VERDLE_STANDIN_PACE", "0");
    ASSERT_TRUE(start());
    // Start-up builds the tray and rebuilds it once from a status run of its own.
    ASSERT_TRUE(wait_for([&] { return tray_rebuilds() == 1 && all_ended(); }));
    ASSERT_EQ(status_runs(), 1);
    // Clearing here makes every test count engine runs from zero.
    forget_runs();
  }

  void TearDown() override {
    // The tray's status runs are not awaited by the commands; let them end before the
    // folders go, and end any app a failed test left running.
    EXPECT_TRUE(wait_for([&] { return all_ended(); }));
    // The error code keeps a missing apps folder from throwing; the loop then has nothing to
    // visit.
    std::error_code ec;
    for (const auto& app : fs::directory_iterator(home_ / "zindleapps", ec)) {
      auto record = base::json::parse(base::files::read_all(app.path() / "run.json").value_or(""));
      // An app a test left running is named by the pid in its run.json. killpg sends SIGKILL to
      // the pid as a process group. A missing or unreadable record parses to nothing and is
      // skipped.
      if (record && record->value.contains("pid")) ::killpg(record->value["pid"].get<pid_t>(), SIGKILL);
    }
    // The base teardown comes last because it removes root_, which holds the log and the wrapper.
    LauncherFixture::TearDown();
  }

  std::vector<std::string> log_lines() const {
    return engine_test::lines_of(base::files::read_all(log_).value_or(""));
  }
  // Splits each line on tabs. end lines and short lines are skipped, and everything after the
  // third field is the argument list. For example, run HOME HOME -m verdle.verdle
  // --no-update-check status --json gives args beginning with -m.
  std::vector<EngineRun> runs() const {
    std::vector<EngineRun> out;
    for (const auto& line : log_lines()) {
      std::vector<std::string> fields;
      std::istringstream in(line);
      for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
      if (fields.size() < 3 || fields[0] != "run") continue;
      out.push_back({fields[1], fields[2], {fields.begin() + 3, fields.end()}});
    }
    return out;
  }
  // A run still going has its run line but no end line yet, so the counts differ until every run
  // has finished.
  bool all_ended() const {
    const auto lines = log_lines();
    return std::count(lines.begin(), lines.end(), "end") == static_cast<long>(runs().size());
  }
  // args[0..2] are always -m verdle.verdle --no-update-check, so args[3] is the engine verb.
  long status_runs() const {
    const auto all = runs();
    return std::count_if(all.begin(), all.end(), [](const EngineRun& r) { return r.args.size() > 3 && r.args[3] == "status"; });
  }
  // Menus set after the first one the tray was made with.
  long tray_rebuilds() const { return static_cast<long>(shell_->tray_menus().size()) - 1; }
  // Clear the log only once all runs have ended. A run cut off here would later add an end with no
  // run, and all_ended would stay false.
  void forget_runs() { std::ofstream(log_, std::ios::trunc).flush(); }

  // Unlike the base fixture's call(), this does not wait: the reply comes back at once, and
  // on_answer runs when the launcher answers. That is how several calls can overlap.
  std::shared_ptr<shell::RecordingReply> send(const std::string& cmd, const std::string& args_json,
                                              std::function<void()> on_answer = {}) {
    auto reply = std::make_shared<shell::RecordingReply>();
    reply->on_answer = std::move(on_answer);
    shell::Call c;
    c.window = "main";
    c.url = "verdle://localhost/index.html";
    c.command = cmd;
    c.args = base::json::parse(args_json)->value;
    c.reply = reply;
    EXPECT_TRUE(dispatch_command(*instance_.app, c)) << cmd;
    return reply;
  }
  // Pumps the shell's loop on this thread until the reply is answered, for up to 120 s.
  void await(const std::shared_ptr<shell::RecordingReply>& reply) {
    EXPECT_TRUE(shell_->pump_until([&] { return reply->answered(); }, 120s));
  }

  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& e : shell_->emitted()) names.push_back(e.event);
    return names;
  }

  fs::path log_, python_;
};

// The table pins down how page arguments become engine arguments. A null port or load is the same
// as none. Port 0 is still passed, and load false is left out. --load comes before --port whatever
// order the keys arrive in. A padded id reaches the engine untrimmed.
TEST_F(EngineCommands, EachCommandPassesItsArgumentsInOrder) {
  const std::string py = python_.string();
  struct Case {
    const char* cmd;
    const char* args;
    std::vector<std::string> engine;  // after "-m verdle.verdle --no-update-check"
  };
  // refuse-me is refused by every verb, so no run is followed by a tray rebuild.
  const Case cases[] = {
      {"verdle_list", "{}", {"list", "--json"}},
      {"verdle_status", "[1,2]", {"status", "--json"}},
      {"verdle_check", R"({"id":"x"})", {"check", "--json"}},
      {"verdle_doctor", "{}", {"doctor", "--json"}},
      {"verdle_install", R"({"id":"refuse-me"})", {"install", "refuse-me", "--yes", "--json"}},
      {"verdle_update", R"({"id":"refuse-me"})", {"update", "refuse-me", "--yes", "--json"}},
      {"verdle_start", R"({"id":"refuse-me"})", {"start", "refuse-me", "--python", py, "--json"}},
      {"verdle_start", R"({"id":"refuse-me","port":null,"load":null})", {"start", "refuse-me", "--python", py, "--json"}},
      {"verdle_start", R"({"id":"refuse-me","port":0,"load":false})",
       {"start", "refuse-me", "--port", "0", "--python", py, "--json"}},
      {"verdle_start", R"({"id":"refuse-me","load":true})", {"start", "refuse-me", "--load", "--python", py, "--json"}},
      {"verdle_start", R"({"load":true,"port":8080,"id":"refuse-me"})",
       {"start", "refuse-me", "--load", "--port", "8080", "--python", py, "--json"}},
      {"verdle_stop", R"({"id":"refuse-me"})", {"stop", "refuse-me", "--json"}},
      {"verdle_stop", R"({"id":" refuse-me "})", {"stop", " refuse-me ", "--json"}},
      {"verdle_remove", R"({"id":"refuse-me","purge":false})", {"remove", "refuse-me"}},
      {"verdle_remove", R"({"id":"refuse-me","purge":true})", {"remove", "refuse-me", "--purge"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + c.args);
    // Each case starts from an empty log, so the one run it makes is the only one seen.
    forget_runs();
    auto reply = send(c.cmd, c.args);
    await(reply);
    const auto seen = runs();
    // Exactly one run also shows that no tray rebuild followed.
    ASSERT_EQ(seen.size(), 1u);
    std::vector<std::string> want{"-m", "verdle.verdle", "--no-update-check"};
    want.insert(want.end(), c.engine.begin(), c.engine.end());
    EXPECT_THAT(seen[0].args, ElementsAreArray(want));
    // The launcher sets both HOME and USERPROFILE to its own home for the engine.
    EXPECT_EQ(seen[0].home, home_.string());
    EXPECT_EQ(seen[0].userprofile, home_.string());
  }
  // No case succeeded at a change, so no event was sent to the page.
  EXPECT_THAT(event_names(), ElementsAre());
}

TEST_F(EngineCommands, ASuccessAnnouncesItselfBeforeTheAnswerAndRebuildsTheTray) {
  struct Case {
    const char* cmd;
    const char* args;
    std::vector<std::string> events;  // emitted by the time the page is answered
    bool success;
  };
  // A full install of hello-notes reports five install steps. broken-download stops after two.
  const std::vector<std::string> five_steps(5, "install:step");
  auto then_changed = [](std::vector<std::string> v) {
    v.push_back("apps:changed");
    return v;
  };
  // The cases run in order on one app, so each later failure follows from the earlier successes.
  // hello-notes is stopped and then removed, so stopping it again fails, and so does a purge.
  const Case cases[] = {
      {"verdle_install", R"({"id":"hello-notes"})", then_changed(five_steps), true},
      {"verdle_start", R"({"id":"hello-notes","port":0})", {"apps:changed"}, true},
      {"verdle_stop", R"({"id":"hello-notes"})", {"apps:changed"}, true},
      {"verdle_remove", R"({"id":"hello-notes","purge":false})", {"apps:changed"}, true},
      {"verdle_install", R"({"id":"broken-download"})", {"install:step", "install:step"}, false},
      {"verdle_stop", R"({"id":"hello-notes"})", {}, false},
      {"verdle_remove", R"({"id":"hello-notes","purge":true})", {}, false},
      {"verdle_status", "{}", {}, true},  // a query changes nothing, so it tells nobody
  };
  // The tray rebuilds a change has caused so far, outside the one at start-up.
  long rebuilds = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + c.args);
    // Only events emitted after this call began are compared.
    const std::size_t before = shell_->emitted().size();
    std::vector<std::string> at_answer;
    std::atomic<bool> taken{false};  // answered() holds a moment before the hook has run
    auto reply = send(c.cmd, c.args, [&] {
      const auto names = event_names();
      // This runs as the answer is given, so it shows which events were already out by then.
      at_answer.assign(names.begin() + static_cast<long>(before), names.end());
      taken = true;
    });
    EXPECT_TRUE(shell_->pump_until([&] { return taken.load(); }, 120s));
    EXPECT_EQ(reply->answer().has_value(), c.success) << reply->error().value_or("");
    EXPECT_THAT(at_answer, ElementsAreArray(c.events));
    // Each change other than a query is followed by a tray rebuild: one status run, then one new
    // menu. Commands do not wait for it, so the test does. tray_rebuilds still counts the start-up
    // menu, hence rebuilds + 1.
    if (c.success && std::string_view(c.cmd) != "verdle_status") {
      ++rebuilds;
      EXPECT_TRUE(wait_for([&] { return status_runs() == rebuilds && tray_rebuilds() == rebuilds + 1; }))
          << status_runs() << " status runs, " << tray_rebuilds() << " tray rebuilds";
    }
  }
  // A rebuild that a failure started by mistake would have shown by now.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(status_runs(), rebuilds + 1);  // the rebuilds and the status query itself
  EXPECT_EQ(tray_rebuilds(), rebuilds + 1);  // and the one at start-up
  const auto names = event_names();
  // One apps:changed each for install, start, stop and remove.
  EXPECT_EQ(std::count(names.begin(), names.end(), "apps:changed"), 4);
}

TEST_F(EngineCommands, AnIdTheEngineMustNotSeeRunsNothing) {
  // Each id would reach another app or the engine's options; hello-notes must survive.
  auto installed = send("verdle_install", R"({"id":"hello-notes"})");
  // The install leads to a tray rebuild. Its status run must end before the log is cleared, or its
  // end line would be left alone in the log.
  await(installed);
  ASSERT_TRUE(installed->answer()) << installed->error().value_or("");
  ASSERT_TRUE(wait_for([&] { return status_runs() == 1 && all_ended(); }));
  forget_runs();
  const std::size_t events_before = shell_->emitted().size();

  struct Id {
    const char* json;   // as the page sends it
    const char* shown;  // as the refusal shows it
  };
  const Id ids[] = {
      {R"("hello-notes\u0000-not-this")", R"(hello-notes\u0000-not-this)"},
      {R"("hello-notes\n")", R"(hello-notes\u000a)"},
      {R"("\u001b[2Jhello-notes")", R"(\u001b[2Jhello-notes)"},
      {R"("hello-notes\u007f")", R"(hello-notes\u007f)"},
      {R"("hello-notes\u0085")", R"(hello-notes\u0085)"},
      {R"("-hello-notes")", "-hello-notes"},
      {R"("-")", "-"},
      {R"("--yes")", "--yes"},
      {R"("--port")", "--port"},
      {R"("-h")", "-h"},
      {R"("--purge")", "--purge"},
  };
  const char* const calls[][2] = {
      {"verdle_install", R"({"id":ID})"},
      {"verdle_update", R"({"id":ID})"},
      {"verdle_start", R"({"id":ID,"port":5,"load":true})"},
      {"verdle_stop", R"({"id":ID})"},
      {"verdle_remove", R"({"id":ID,"purge":true})"},
  };
  for (const auto& id : ids) {
    for (const auto& [cmd, shape] : calls) {
      std::string args = shape;
      // ID is swapped for the id's raw JSON text, escapes included, so the page's exact bytes
      // reach the launcher.
      args.replace(args.find("ID"), 2, id.json);
      SCOPED_TRACE(std::string(cmd) + " " + args);
      auto reply = send(cmd, args);
      await(reply);
      // Every refusal is the plain-trouble error, with the id in its shown form.
      EXPECT_EQ(reply->error().value_or("<answered>"), error_answer(std::string(id.shown) + " is not an app id."));
    }
  }
  // The refusals started no engine run, sent no event and left the installed app in place.
  EXPECT_TRUE(runs().empty());
  EXPECT_EQ(shell_->emitted().size(), events_before);
  EXPECT_TRUE(fs::exists(home_ / "zindleapps" / "hello-notes"));
}

TEST_F(EngineCommands, ATakenPortGivesThePortTroubles) {
  for (const char* id : {"hello-notes", "fixed-port-app"}) {
    auto installed = send("verdle_install", std::string(R"({"id":")") + id + "\"}");
    await(installed);
    ASSERT_TRUE(installed->answer()) << installed->error().value_or("");
  }

  // Port 0 lets the kernel choose a free port, and the test then occupies it.
  HeldPort taken(0);
  ASSERT_TRUE(taken.held());
  const std::string n = std::to_string(taken.port());
  auto movable = send("verdle_start", R"({"id":"hello-notes","port":)" + n + "}");
  await(movable);
  // An app that can move is offered the next port up, taken.port() + 1.
  EXPECT_EQ(movable->error().value_or("<answered>"),
            error_answer("Port " + n + " is already in use; start it with --port to choose another.", "[]",
                         R"({"head":"That port is taken","also":"","offerPort":)" + std::to_string(taken.port() + 1) +
                             R"(,"offerLog":false})"));

  HeldPort declared(8739);  // when something else holds it, that serves as well
  auto fixed = send("verdle_start", R"({"id":"fixed-port-app"})");
  await(fixed);
  // An app with one declared port gets no port offer. Instead, the also text explains why the port
  // cannot be changed.
  EXPECT_EQ(fixed->error().value_or("<answered>"),
            error_answer("Port 8739 is already in use.", "[]",
                         R"({"head":"That port is taken","also":"Something else on this computer is listening there, )"
                         R"(and this app declares one port and reads no setting for another. Stop whatever has the )"
                         R"(port, or ask its author to let the port be moved.","offerPort":null,"offerLog":false})"));
}

TEST_F(EngineCommands, FiftyCallsAtOnceAreAllAnsweredAndLeaveNothingBehind) {
  await(send("verdle_status", "{}"));  // the settings file exists before the count
  // Counted after the warm-up call, so a file it opens once is already in the baseline.
  const int before = engine_test::open_descriptors();

  constexpr int kCalls = 50;
  std::vector<std::shared_ptr<shell::RecordingReply>> replies;
  // Sent without waiting, so the fifty engine runs overlap.
  for (int i = 0; i < kCalls; ++i) replies.push_back(send("verdle_status", "{}"));
  EXPECT_TRUE(shell_->pump_until(
      [&] { return std::all_of(replies.begin(), replies.end(), [](const auto& r) { return r->answered(); }); }, 300s));
  for (const auto& r : replies) EXPECT_EQ(r->answer().value_or(r->error().value_or("<none>")), R"({"running":[]})");
  // Fifty runs plus the warm-up call. Queries start no tray rebuild.
  EXPECT_EQ(status_runs(), kCalls + 1);
  EXPECT_EQ(engine_test::zombie_children(), 0);

  // The readers are detached; give the last of them a moment to close their pipes.
  int after = engine_test::open_descriptors();
  // Polls for up to 200 × 50 ms = 10 s for the descriptor count to fall back to the baseline.
  for (int i = 0; i < 200 && after > before; ++i) {
    std::this_thread::sleep_for(50ms);
    after = engine_test::open_descriptors();
  }
  EXPECT_LE(after, before);
}

}  // namespace
}  // namespace app
