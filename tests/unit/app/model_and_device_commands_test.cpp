// The model commands, the device search and the device probe through the real dispatcher.
#include <gmock/gmock.h>

#include <algorithm>
#include <thread>

#include "fixture.h"
#include "unit/device/device_stand_in.h"
#include "unit/engine/fake_engine.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The trouble object each failing command in this file is expected to carry: a head line, an empty
// `also`, and no port or log offer. Expected errors append it after `"trouble":`.
const std::string kPlainTrouble = R"({"head":"That did not work","also":"","offerPort":null,"offerLog":false})";

// The models answer the script replays from setup on: an NPU of 8 units with 3 used and 5
// available, and one loaded model. kModelsWritten shows how the report rewrites it: keys come out
// sorted, `command` is dropped, and each loaded model gains null `capability` and `state` members.
const char* const kModels =
    R"({"command":"models","npu":{"total":8,"used":3,"available":5},)"
    R"("loaded":[{"id":"chat-small","kind":"chat","units":3}],"downloaded":[]})";
// kModels as the report writes it.
const std::string kModelsWritten =
    R"({"downloaded":[],"loaded":[{"capability":null,"id":"chat-small","kind":"chat","state":null,"units":3}],)"
    R"("npu":{"available":5,"total":8,"used":3}})";

// Polls `done` every 10 ms until it holds or `limit` passes, and answers false on timeout. `done`
// is checked again after each sleep before the deadline test, so a condition met during the last
// sleep still counts.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The carried Python is a script: "status" answers nothing running; every other verb
// records its arguments in "argv", replays "out", "err" and "code", and, while the file
// "hold" exists, first says "started" and waits for "go". Each run's verb goes to "verbs".
class ModelAndDeviceCommands : public testing::LauncherFixture {
 protected:
  // Replaces the carried python.exe with a shell script that works in root_, starts the launcher,
  // and waits for start-up's own status run. The verb log is then cleared, so verbs() in each test
  // sees only that test's runs.
  void SetUp() override {
    LauncherFixture::SetUp();
    const fs::path python = resources_ / "runtime" / "python.exe";
    // The first three arguments are not recorded and $4 is taken as the verb. After `shift 3` the
    // verb comes first in "argv", as in "models\n--json\n".
    std::ofstream(python, std::ios::trunc)
        << "#!/bin/sh\n"
        << "D='" << root_.string() << "'\n"
        << "echo \"$4\" >> \"$D/verbs\"\n"
        << "if [ \"$4\" = status ]; then echo '{\"running\":[]}'; exit 0; fi\n"
        << "shift 3\n"
        << "printf '%s\\n' \"$@\" > \"$D/argv\"\n"
        << "if [ -f \"$D/hold\" ]; then : > \"$D/started\"; while [ ! -f \"$D/go\" ]; do sleep 0.02; done; fi\n"
        << "cat \"$D/out\"\ncat \"$D/err\" >&2\nexit $(cat \"$D/code\")\n";
    // Without execute permission the launcher cannot run the script; the watcher tests rely on
    // this when they make it read-only.
    fs::permissions(python, fs::perms::owner_all);
    // Set before start(), so start-up and any test that never calls engine_will get kModels with
    // exit code 0.
    engine_will(kModels);
    ASSERT_TRUE(start());
    // Start-up rebuilds the tray once from a status run of its own.
    ASSERT_TRUE(shell_->pump_until([&] { return shell_->tray_menus().size() == 2; }, 30s));
    // Drops the verbs left by start-up, so counts and ElementsAre checks start from nothing.
    forget_verbs();
  }

  // Sets what every later engine run prints and returns. The files persist, so each run replays
  // the same answer until this is called again. The code is written as text for the script's `exit
  // $(cat code)`.
  void engine_will(const std::string& out, const std::string& err = "", int code = 0) {
    std::ofstream(root_ / "out", std::ios::binary | std::ios::trunc) << out;
    std::ofstream(root_ / "err", std::ios::binary | std::ios::trunc) << err;
    std::ofstream(root_ / "code", std::ios::trunc) << code;
  }
  std::string seen(const char* name) const { return base::files::read_all(root_ / name).value_or("<none>"); }
  std::vector<std::string> verbs() const { return engine_test::lines_of(seen("verbs") == "<none>" ? "" : seen("verbs")); }
  void forget_verbs() { fs::remove(root_ / "verbs"); }
  // Counts status runs since the last forget_verbs.
  long status_runs() const {
    const auto all = verbs();
    return std::count(all.begin(), all.end(), "status");
  }
  std::string outcome(const std::shared_ptr<shell::RecordingReply>& reply) {
    return reply->answer() ? *reply->answer() : "error: " + reply->error().value_or("<none>");
  }

  // The launcher's shared models cache, which tests set and read directly; the watcher thread
  // below writes it under its mutex.
  core::ModelsCache& cache() { return instance_.launcher->models; }
};

// Each of the three unusable argument forms lists no apps, so `needs` and `shortBy` come back as
// empty objects, and each call still makes one `models --json` run.
TEST_F(ModelAndDeviceCommands, AListingAnswersTheReportAndFillsTheCache) {
  // No arguments, a null `apps`, or arguments that are no object at all: an empty list.
  for (const char* args : {"{}", R"({"apps":null})", "[1]"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(outcome(call("verdle_models", args)), R"({"models":)" + kModelsWritten + R"(,"needs":{},"shortBy":{}})");
    EXPECT_EQ(seen("argv"), "models\n--json\n");
  }
  // chat-small is already loaded, so an app needing "chat" can start without loading anything.
  auto listed = call("verdle_models", R"({"apps":[{"id":"chat","name":"Chat","needs":["chat"]}]})");
  EXPECT_THAT(outcome(listed), HasSubstr(R"("needs":{"chat":{"canLoadAndStart":false,"canStart":true,)"));
  // The page's next app_needs reads the Snapshot the listing left behind.
  EXPECT_THAT(*call("app_needs", R"({"apps":[["cam","Cam",["vision"]]]})")->answer(),
              HasSubstr(R"("state":{"loadable":false,"missing":[{"kind":"vision","onDisk":0,)"));
  // Four models runs: three from the loop and one from the listed call. app_needs adds none
  // because it reads the cache.
  EXPECT_THAT(verbs(), ElementsAre("models", "models", "models", "models"));
}

// The engine answers 42, valid JSON but no snapshot. The report passes 42 on under `models`, cam's
// state falls to "unknown", and the cached snapshot is cleared.
TEST_F(ModelAndDeviceCommands, AnAnswerThatIsNoSnapshotEmptiesTheCache) {
  // Total 8, used 0, available 8, and no models.
  cache().snapshot = core::Snapshot{{8, 0, 8}, {}, {}};
  engine_will("42");
  EXPECT_EQ(outcome(call("verdle_models", R"({"apps":[["cam","Cam",["vision"]]]})")),
            R"({"models":42,"needs":{"cam":{"canLoadAndStart":false,"canStart":true,)"
            R"("needs":[{"kind":"vision","loaded":null}],"prefers":[],)"
            R"("sentence":"Cam needs your Zindle, and the verdle could not ask it what is loaded.",)"
            R"("state":{"needs":["vision"],"state":"unknown"}}},"shortBy":{}})");
  EXPECT_FALSE(cache().copy());
}

// The watcher accepts a change while the load's engine run is under way: its change
// stands, and the load answers from the cache, not from its own answer.
TEST_F(ModelAndDeviceCommands, AChangeAcceptedDuringTheRunKeepsTheCache) {
  // What the watcher leaves behind: 2 of 8 units used by a ready vision-tiny, so cam's vision need
  // is met.
  const core::Snapshot watched{{8, 2, 6}, {core::Model{"vision-tiny", "vision", std::nullopt, 2, "ready"}}, {}};
  struct Case {
    const char* name;
    std::optional<core::Snapshot> before, after;  // the cache at the start, and as the watcher leaves it
    const char* state;
  };
  // The watcher writes only over an existing snapshot. With nothing cached the cache stays empty,
  // the report falls back to the engine's own answer, and the state is "unknown".
  const Case cases[] = {
      {"a Snapshot was cached", core::Snapshot{{8, 0, 8}, {}, {}}, watched, "met"},
      {"nothing was cached", std::nullopt, std::nullopt, "unknown"},
  };
  // While "hold" exists, every run writes "started" and pauses until "go" appears, which opens a
  // window in the middle of the load. The file stays for both cases.
  std::ofstream(root_ / "hold").flush();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's handshake files, so the watcher waits for this run.
    fs::remove(root_ / "started");
    fs::remove(root_ / "go");
    cache().snapshot = c.before;
    // Acts as the models watcher: once the run has started, it swaps the cache under its mutex,
    // moves the revision, and then lets the script finish.
    std::thread watcher([&] {
      if (!wait_for([&] { return fs::exists(root_ / "started"); })) return;
      {
        std::lock_guard lock(cache().mutex);
        if (cache().snapshot) cache().snapshot = c.after;
      }
      // The revision moves even when nothing was cached.
      cache().revision.fetch_add(1);
      // Releases the held script, so the load's engine run can return.
      std::ofstream(root_ / "go").flush();
    });
    auto reply = call("verdle_load_model", R"({"id":"vision-tiny","apps":[["cam","Cam",["vision"]]]})");
    // Joined before the checks, so the cache writes are complete.
    watcher.join();
    ASSERT_TRUE(reply->answer()) << outcome(reply);
    const auto report = base::json::parse(*reply->answer())->value;
    EXPECT_EQ(report["needs"]["cam"]["state"]["state"], c.state);
    if (c.after) {
      EXPECT_EQ(report["models"], core::snapshot_json(*c.after));
    } else {
      EXPECT_EQ(report["models"], base::json::parse(kModels)->value);  // the engine's answer, as it came
    }
    // With a snapshot, the cache ends as the watcher left it, not as the load's answer. With none,
    // it stays empty.
    EXPECT_EQ(cache().copy(), c.after);
  }
}

TEST_F(ModelAndDeviceCommands, OnlyASuccessfulLoadRebuildsTheTray) {
  const core::Snapshot cached{{8, 0, 8}, {}, {}};
  cache().snapshot = cached;
  // A failing load prints an error JSON on stdout, one line on stderr, and exits with 1. The error
  // carries the message, the stderr line as commentary and kPlainTrouble, and the cache keeps
  // `cached`.
  engine_will(R"({"error":{"message":"chat-large takes 6 NPU units and only 5 are free."}})", "Asking the Zindle\n", 1);
  EXPECT_EQ(outcome(call("verdle_load_model", R"({"id":"chat-large"})")),
            R"(error: {"message":"chat-large takes 6 NPU units and only 5 are free.",)"
            R"("commentary":["Asking the Zindle"],"trouble":)" + kPlainTrouble + "}");
  EXPECT_EQ(cache().copy(), cached);

  // A listing first, so the cache holds kModels before the load.
  engine_will(kModels);
  ASSERT_TRUE(call("verdle_models")->answer());
  // The menu count before the load; a later growth shows the tray was rebuilt.
  const std::size_t menus = shell_->tray_menus().size();
  // The id goes to the engine with its spaces and capitals as given, as "argv" shows.
  ASSERT_TRUE(call("verdle_load_model", R"({"id":" Chat-Small "})")->answer());
  EXPECT_EQ(seen("argv"), "models\n--load\n Chat-Small \n--json\n");
  EXPECT_TRUE(shell_->pump_until([&] { return shell_->tray_menus().size() > menus; }, 30s));
  // Of the three commands, only the last asked for a status.
  EXPECT_THAT(verbs(), ElementsAre("models", "models", "models", "status"));
  // None of these commands emits an event.
  EXPECT_THAT(shell_->emitted(), IsEmpty());
}

TEST_F(ModelAndDeviceCommands, RefusedArgumentsRunNothing) {
  struct Case {
    const char* cmd;
    const char* args;
    const char* refusal;  // what the refusal begins with
  };
  // Every refusal happens before an engine run. The error is the JSON-quoted message, hence the
  // leading quote in the check.
  const Case cases[] = {
      {"verdle_load_model", "{}", "invalid args `id` for command `verdle_load_model`: command verdle_load_model missing"},
      {"verdle_load_model", R"({"id":5})", "invalid args `id` for command `verdle_load_model`: expected a string"},
      {"verdle_load_model", R"({"id":"m","apps":[{"id":"a"}]})", "invalid args `apps` for command `verdle_load_model`:"},
      {"verdle_models", R"({"apps":"x"})", "invalid args `apps` for command `verdle_models`:"},
      {"verdle_models", R"({"apps":[{"id":"a","name":"A","needs":null}]})", "invalid args `apps` for command `verdle_models`:"},
      {"device_probe", R"({"base":5})", "invalid args `base` for command `device_probe`: expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + c.args);
    auto reply = call(c.cmd, c.args);
    ASSERT_TRUE(reply->error()) << outcome(reply);
    EXPECT_THAT(*reply->error(), ::testing::StartsWith("\"" + std::string(c.refusal)));
  }
  // An id the engine would take for one of its options, or that a command line cannot
  // carry whole, is not handed to it.
  struct Id {
    const char* json;
    const char* shown;
  };
  for (const Id& id : {Id{R"("--unload")", "--unload"}, Id{R"("-chat-small")", "-chat-small"},
                       Id{R"("chat-small\u0000--unload")", R"(chat-small\\u0000--unload)"},
                       Id{R"("chat-small\r\n")", R"(chat-small\\u000d\\u000a)"},
                       Id{R"("\u001bchat-small")", R"(\\u001bchat-small)"},
                       Id{R"("chat\u007fsmall")", R"(chat\\u007fsmall)"}}) {
    EXPECT_EQ(outcome(call("verdle_load_model", (std::string(R"({"id":)") + id.json + "}").c_str())),
              R"(error: {"message":")" + std::string(id.shown) + R"( is not a model id.","commentary":[],"trouble":)" +
                  kPlainTrouble + "}")
        << id.json;
  }
  // No refused call reached the script, so no verb was logged.
  EXPECT_THAT(verbs(), IsEmpty());
}

TEST_F(ModelAndDeviceCommands, ASearchPassesTheAnswerOnOrSaysItCannotSearch) {
  // device_find's answer when the engine cannot search: ok false, unsupported true, nothing found,
  // not blocked.
  const std::string unsupported = R"({"blocked":false,"command":"device","found":[],"ok":false,"unsupported":true})";
  struct Case {
    const char* name;
    std::string out, err;
    int code;
    std::string want;
  };
  // A message naming an unrecognized --find, in any case, becomes `unsupported`. With exit 2 the
  // last stderr line is the message, so "unrecognized arguments: --find" there counts. The same
  // words on an earlier line, under a different last line, stay commentary and give an error. An
  // empty stderr with exit 3 gives the generic stop message.
  const Case cases[] = {
      {"an answer", R"({"ok":true,"found":[{"via":"cable","base":"http://z/v1"}],"blocked":false})", "", 0,
       R"({"blocked":false,"found":[{"base":"http://z/v1","via":"cable"}],"ok":true})"},
      {"an answer without found", R"({"command":"device"})", "", 0, R"({"command":"device"})"},
      {"a parser that does not know --find", "", "usage: verdle device\nverdle device: error: unrecognized arguments: --find\n",
       2, unsupported},
      {"a refusal in capitals", R"({"error":{"message":"UNRECOGNIZED ARGUMENT: --FIND"}})", "", 1, unsupported},
      {"an invalid choice that is not --find", "", "verdle: error: argument verb: invalid choice: 'device'\n", 2,
       R"(error: {"message":"verdle: error: argument verb: invalid choice: 'device'",)"
       R"("commentary":["verdle: error: argument verb: invalid choice: 'device'"],"trouble":)" + kPlainTrouble + "}"},
      {"the words only in the commentary", "", "unrecognized arguments: --find\nThe search broke.\n", 1,
       R"(error: {"message":"The search broke.","commentary":["unrecognized arguments: --find","The search broke."],)"
       R"("trouble":)" + kPlainTrouble + "}"},
      {"a silent stop", "", "", 3,
       R"(error: {"message":"The verdle stopped without saying why.","commentary":[],"trouble":)" + kPlainTrouble + "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine_will(c.out, c.err, c.code);
    EXPECT_EQ(outcome(call("device_find")), c.want);
    // Every case runs `device --find --json`, whatever the outcome.
    EXPECT_EQ(seen("argv"), "device\n--find\n--json\n");
  }
  // device_find leads to no status run in any case.
  EXPECT_EQ(status_runs(), 0);
  EXPECT_THAT(shell_->emitted(), IsEmpty());
}

TEST_F(ModelAndDeviceCommands, AProbeAnswersItsReport) {
  device_test::DeviceStandIn device;
  ASSERT_TRUE(device.running());
  // The report's base drops the trailing slash of the one given.
  EXPECT_EQ(outcome(call("device_probe", (R"({"base":")" + device.base() + R"(/s401/"})").c_str())),
            R"({"base":")" + device.base() + R"(/s401","found":false,"detail":null,"open":true})");
  // Without a `base`, or without arguments that are an object, the built-in address.
  for (const char* args : {"{}", R"({"base":null})", "[1]"}) {
    SCOPED_TRACE(args);
    EXPECT_THAT(outcome(call("device_probe", args)), ::testing::StartsWith(R"({"base":"http://zindle-api.local/v1","found":)"));
  }
  // A probe talks to the address itself, so no engine verb runs.
  EXPECT_THAT(verbs(), IsEmpty());
}

// The stand-in engine the build carries, through the same commands.
class WithTheStandInEngine : public testing::LauncherFixture {
 protected:
  // Points the carried python.exe, through a script that execs with all arguments, at the runtime
  // the build lays out beside the test binary, which is found through /proc/self/exe.
  void SetUp() override {
    LauncherFixture::SetUp();
    const fs::path real = fs::read_symlink("/proc/self/exe").parent_path() / "runtime" / "python.exe";
    ASSERT_TRUE(fs::exists(real)) << "the build lays out the carried runtime beside the tests: " << real;
    const fs::path python = resources_ / "runtime" / "python.exe";
    std::ofstream(python, std::ios::trunc) << "#!/bin/sh\nexec '" << real.string() << "' \"$@\"\n";
    fs::permissions(python, fs::perms::owner_all);
    environment_ = environment_.with("VERDLE_STANDIN_PACE", "0");
  }
};

TEST_F(WithTheStandInEngine, FindsNothing) {
  ASSERT_TRUE(start());
  // Only part of the answer is checked: an empty found list with ok true.
  EXPECT_THAT(call("device_find")->answer().value_or(""), HasSubstr(R"("found":[],"ok":true,)"));
}

TEST_F(WithTheStandInEngine, CannotSearch) {
  environment_ = environment_.with("VERDLE_STANDIN_NO_FIND", "1");
  ASSERT_TRUE(start());
  // The same answer as the scripted unsupported case.
  EXPECT_EQ(call("device_find")->answer(),
            R"({"blocked":false,"command":"device","found":[],"ok":false,"unsupported":true})");
}

TEST_F(WithTheStandInEngine, ListsAndLoadsTheDevicesModels) {
  ASSERT_TRUE(start());
  const char* apps = R"({"apps":[{"id":"pixel-garden","name":"Pixel Garden","needs":["vision"]}]})";
  // Before a device is saved, the listing is refused with a trouble head about no device on file.
  auto refused = call("verdle_models", apps);
  EXPECT_THAT(refused->error().value_or(""), HasSubstr(R"("head":"There is no Zindle on file")"));

  // Once a base and key are saved, the listing succeeds.
  ASSERT_TRUE(call("device_save", R"({"base":"http://192.168.1.40/v1","key":"k-1"})")->answer());
  auto listed = base::json::parse(call("verdle_models", apps)->answer().value_or("null"))->value;
  // The needed vision model is not loaded, and the report names vision-tiny as the one that would
  // load.
  EXPECT_EQ(listed["needs"]["pixel-garden"]["state"]["missing"][0]["wouldLoad"], "vision-tiny");
  // `apps + 1` skips the opening brace of the apps JSON, so the id joins the same object.
  auto loaded = base::json::parse(
      call("verdle_load_model", (R"({"id":"vision-tiny",)" + std::string(apps + 1)).c_str())->answer().value_or("null"))->value;
  EXPECT_EQ(loaded["needs"]["pixel-garden"]["state"]["state"], "met");
  // After the load, 3 units are available.
  EXPECT_EQ(loaded["models"]["npu"]["available"], 3);
}

}  // namespace
}  // namespace app
