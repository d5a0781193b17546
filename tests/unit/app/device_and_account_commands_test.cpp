// The device, account, needs and watcher commands through the real dispatcher.
#include <gmock/gmock.h>

#include "fixture.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;
using ::testing::StartsWith;

const char* const kNoDevice = R"({"base":null,"configured":false})";
const char* const kNoToken = R"({"configured":false,"label":null})";
const std::string kToken = "verdle_0123456789abcdef0123456789abcdef01234567";

std::vector<std::string> event_names(const shell::TestShell& shell) {
  std::vector<std::string> names;
  for (const auto& e : shell.emitted()) names.push_back(e.event);
  return names;
}

// Each call on a fresh launcher whose carried Python is a stand-in engine: a device save
// records what it was given, copies "device.json" (when the test left one) into the
// launcher's folder and replays "out", "err" and "code"; the tray's own runs end quietly.
class DeviceSaveCommand : public testing::LauncherFixture {
 protected:
  void SetUp() override {
    LauncherFixture::SetUp();
    const fs::path python = resources_ / "runtime" / "python.exe";
    std::ofstream(python, std::ios::trunc)
        << "#!/bin/sh\n"
        << "D='" << root_.string() << "'\n"
        << "[ \"$4\" = device ] || exit 0\n"
        << "shift 3\n"
        << "printf '%s\\n' \"$@\" > \"$D/argv\"\n"
        << "cat > \"$D/key\"\n"
        << "if [ -f \"$D/device.json\" ]; then mkdir -p \"$HOME/.zindleapps\" && "
        << "cp \"$D/device.json\" \"$HOME/.zindleapps/device.json\"; fi\n"
        << "cat \"$D/out\"\ncat \"$D/err\" >&2\nexit $(cat \"$D/code\")\n";
    fs::permissions(python, fs::perms::owner_all);
    engine_will("", "", 0);
    ASSERT_TRUE(start());
  }

  void engine_will(const std::string& out, const std::string& err, int code,
                   std::optional<std::string> device_file = std::nullopt) {
    std::ofstream(root_ / "out", std::ios::binary) << out;
    std::ofstream(root_ / "err", std::ios::binary) << err;
    std::ofstream(root_ / "code") << code;
    if (device_file) std::ofstream(root_ / "device.json", std::ios::binary) << *device_file;
  }
  std::string seen(const char* name) const { return base::files::read_all(root_ / name).value_or("<none>"); }
};

TEST_F(DeviceSaveCommand, ASaveAnswersWhatTheFileHoldsAfterwards) {
  // The engine stores the address its own way; the answer is the file's, not the argument.
  engine_will("", "", 0, R"({"base":"http://zindle.local:8080/","keyStored":true})");
  auto reply = call("device_save", R"({"base":"zindle.local:8080","key":"k"})");
  EXPECT_EQ(reply->answer().value_or(reply->error().value_or("")),
            R"({"base":"http://zindle.local:8080/","configured":true})");
  EXPECT_EQ(seen("argv"), "device\n--base\nzindle.local:8080\n--key-stdin\n");
  EXPECT_EQ(seen("key"), "k");
  ASSERT_EQ(shell_->emitted().size(), 1u);
  EXPECT_EQ(shell_->emitted()[0].event, "apps:changed");
  EXPECT_EQ(shell_->emitted()[0].payload, "null");
  EXPECT_EQ(call("device_current")->answer(), R"({"base":"http://zindle.local:8080/","configured":true})");
}

TEST_F(DeviceSaveCommand, ASuccessThatLeavesNoFileAnswersNotConfigured) {
  engine_will("Saved.\n", "", 1);
  auto reply = call("device_save", R"({"base":"","key":""})");
  EXPECT_EQ(reply->answer().value_or(reply->error().value_or("")), kNoDevice);
  EXPECT_EQ(seen("argv"), "device\n--base\n\n--key-stdin\n");
  EXPECT_EQ(seen("key"), "");
  EXPECT_THAT(event_names(*shell_), ::testing::ElementsAre("apps:changed"));
}

TEST_F(DeviceSaveCommand, AFailureAnswersTheErrorObjectAndTellsNobody) {
  engine_will("", "Checking the Zindle\nThe Zindle refused that key.\n\n", 1);
  auto reply = call("device_save", R"({"base":"http://z","key":"wrong\n"})");
  EXPECT_EQ(reply->error().value_or("<answered>"),
            R"({"message":"The Zindle refused that key.","commentary":["Checking the Zindle",)"
            R"("The Zindle refused that key.",""],"trouble":{"head":"That did not work","also":"",)"
            R"("offerPort":null,"offerLog":false}})");
  EXPECT_EQ(seen("key"), "wrong\n");
  EXPECT_THAT(shell_->emitted(), IsEmpty());
}

TEST_F(DeviceSaveCommand, ArgumentRefusalsRunNothing) {
  struct Case {
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {R"({"base":"http://z"})", "invalid args `key` for command `device_save`: command device_save missing required key key"},
      {R"({"key":"k"})", "invalid args `base` for command `device_save`: command device_save missing required key base"},
      {R"({"base":"http://z","key":5})", "invalid args `key` for command `device_save`: expected a string"},
      {R"({"base":null,"key":"k"})", "invalid args `base` for command `device_save`: expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto reply = call("device_save", c.args);
    ASSERT_TRUE(reply->error());
    EXPECT_THAT(*reply->error(), StartsWith("\"" + std::string(c.error)));
  }
  EXPECT_EQ(seen("argv"), "<none>");
  EXPECT_THAT(shell_->emitted(), IsEmpty());
}

class InlineCommands : public testing::LauncherFixture {
 protected:
  void SetUp() override {
    LauncherFixture::SetUp();
    ASSERT_TRUE(start());
  }
};

TEST_F(InlineCommands, DeviceCurrentAnswersTheFileOnRecord) {
  EXPECT_EQ(call("device_current")->answer(), kNoDevice);
  write_home_file("device.json", R"({"base":" http://zindle.local/ ","name":"desk"})");
  EXPECT_EQ(call("device_current")->answer(), R"({"base":" http://zindle.local/ ","configured":true})");
}

TEST_F(InlineCommands, AccountStatusNeverShowsTheToken) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    const char* want;
  };
  const Case cases[] = {
      {"no file", std::nullopt, kNoToken},
      {"a good token", "  " + kToken + "\n", R"({"configured":true,"label":"Token saved"})"},
      {"badly shaped", kToken + "x\n", kNoToken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove(home_ / ".zindleapps" / "verdle-token", ec);
    if (c.file) write_home_file("verdle-token", *c.file);
    auto answer = call("verdle_account_status")->answer();
    EXPECT_EQ(answer, c.want);
    EXPECT_EQ(answer.value_or("").find("0123456789abcdef"), std::string::npos);
  }
}

TEST_F(InlineCommands, SignOutRemovesTheTokenFile) {
  write_home_file("verdle-token", kToken + "\n");
  EXPECT_EQ(call("verdle_account_sign_out")->answer(), kNoToken);
  EXPECT_EQ(home_file("verdle-token"), "<missing>");
  EXPECT_EQ(call("verdle_account_status")->answer(), kNoToken);
  EXPECT_EQ(call("verdle_account_sign_out")->answer(), kNoToken);

  fs::create_directories(home_ / ".zindleapps" / "verdle-token" / "inside");
  EXPECT_EQ(call("verdle_account_sign_out")->error(), R"("The verdle token could not be removed: Is a directory.")");
}

TEST_F(InlineCommands, AppNeedsReadsTheCachedSnapshot) {
  const char* apps = R"({"apps":[{"id":"chat","name":"Chat","needs":["llm"]}]})";
  auto before = base::json::parse(call("app_needs", apps)->answer().value_or("{}"));
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->value.at("models").is_null());
  EXPECT_EQ(before->value.at("needs").at("chat").at("state").at("state"), "unknown");

  instance_.launcher->models.snapshot =
      core::Snapshot{{8, 3, 5}, {{"qwen", "llm", std::nullopt, 3, "ready"}}, {{"big", "vision", std::nullopt, 9, std::nullopt}}};
  auto cached = base::json::parse(call("app_needs", apps)->answer().value_or("{}"));
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->value.at("models"),
            base::json::parse(R"({"npu":{"total":8,"used":3,"available":5},)"
                              R"("loaded":[{"id":"qwen","kind":"llm","capability":null,"units":3,"state":"ready"}],)"
                              R"("downloaded":[{"id":"big","kind":"vision","capability":null,"units":9,"state":null}]})")
                ->value);
  EXPECT_EQ(cached->value.at("shortBy"), base::json::parse(R"({"big":4})")->value);
  EXPECT_EQ(cached->value.at("needs").at("chat").at("state").at("state"), "met");

  auto refused = call("app_needs", R"({"apps":[{"id":"chat"}]})");
  ASSERT_TRUE(refused->error());
  EXPECT_THAT(*refused->error(), StartsWith(R"("invalid args `apps` for command `app_needs`: )"));

  // Reading the cache leaves it as it was and tells nobody.
  EXPECT_EQ(instance_.launcher->models.revision.load(), 0u);
  EXPECT_TRUE(instance_.launcher->models.snapshot.has_value());
  EXPECT_THAT(shell_->emitted(), IsEmpty());
}

TEST_F(InlineCommands, ModelsWatchStartsTheWatcherOnce) {
  const auto& watch = instance_.launcher->watch;
  const std::uint64_t before = watch.generation->load();
  EXPECT_EQ(call("models_watch")->answer(), "null");
  EXPECT_EQ(call("models_watch")->answer(), "null");
  EXPECT_EQ(watch.generation->load(), before + 1);
  EXPECT_TRUE(watch.active->load());
}

}  // namespace
}  // namespace app
