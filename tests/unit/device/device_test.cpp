// The device file as the launcher reads it back, and the device save run against a
// stand-in engine.
#include "device/device.h"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>

#include <gmock/gmock.h>

#include "unit/engine/fake_engine.h"
#include "unit/base/planted_files.h"

namespace device {
namespace {

namespace fs = std::filesystem;
using engine_test::get;
using engine_test::lines_of;
using engine_test::put;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The answer expected whenever no usable base is found: "base" is null and "configured" is false.
// Every refused case below must match these exact bytes.
const char* const kNone = R"({"base":null,"configured":false})";

// Each check compares one compact JSON string. It uses FakeEngine's runtime_ and dir_: file()
// names the device file under the home override, and answer() reads the base from the runtime and
// writes the device info.
class DeviceFile : public engine_test::FakeEngine {
 protected:
  // This dereferences home_override, so it may only be called while the override is set. Once the
  // override is reset, only answer() is used.
  fs::path file() const { return *runtime_.home_override / ".zindleapps" / "device.json"; }
  // answer() reads through runtime_, so the environment and home override in force at the moment
  // of the call decide which file is read.
  std::string answer() const { return base::json::write_compact(write_device_info(read_device_base(runtime_))); }
};

// Only a JSON object whose "base" is a string counts. The string is kept byte for byte, including
// its spaces. Even an empty string makes the device configured.
TEST_F(DeviceFile, OnlyAStringBaseCounts) {
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // none: no file
    std::string want;
  };
  // Whitespace around the object is accepted. A byte-order mark, text after the object, a second
  // object or bytes that are not UTF-8 make the whole file count as absent.
  const Case cases[] = {
      {"no file", std::nullopt, kNone},
      {"empty file", "", kNone},
      {"empty base", R"({"base":""})", R"({"base":"","configured":true})"},
      {"kept as stored", "\r\n {\"key\":\"x\",\"base\":\" http://zindle.local:8080/ \"}\t\n",
       R"({"base":" http://zindle.local:8080/ ","configured":true})"},
      {"null base", R"({"base":null})", kNone},
      {"number base", R"({"base":8080})", kNone},
      {"object base", R"({"base":{"url":"http://z"}})", kNone},
      {"name in another case", R"({"Base":"http://z"})", kNone},
      {"top-level array", R"(["http://z"])", kNone},
      {"top-level string", R"("http://z")", kNone},
      {"text after the object", R"({"base":"http://z"} x)", kNone},
      {"a second object", R"({"base":"http://z"}{})", kNone},
      {"byte-order mark", "\xEF\xBB\xBF{\"base\":\"http://z\"}", kNone},
      {"not UTF-8", "{\"base\":\"http://z\xFF\"}", kNone},
  };
  // Each case first removes any file left by the previous case. The error_code overload keeps a
  // missing file from throwing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove(file(), ec);
    // No bytes means no file at all, which is a different case from an empty file.
    if (c.bytes) put(file(), *c.bytes);
    EXPECT_EQ(answer(), c.want);
  }
}

// A directory at the file's path is read as "not configured", not as an error.
TEST_F(DeviceFile, AFolderInTheFilesPlaceIsNotConfigured) {
  fs::create_directories(file());
  EXPECT_EQ(answer(), kNone);
}

// The tests run once for each planted::Kind in planted::all_kinds, and each run is named by
// planted::name.
class PlantedDeviceFile : public DeviceFile, public ::testing::WithParamInterface<planted::Kind> {};

TEST_P(PlantedDeviceFile, IsNotConfiguredAndIsNeverWaitedOn) {
  // The planted content holds a valid string base. So kNone can only come from the kind of file
  // planted, not from its content. The assertion stops the case if planting failed.
  planted::plant(file(), GetParam(), R"({"base":"http://zindle.local"})");
  ASSERT_FALSE(HasFatalFailure());
  // The read runs through planted::in_child, and the lambda must report true there. This means it
  // must finish and give kNone.
  EXPECT_TRUE(planted::in_child([&] { return answer() == kNone; }));
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlantedDeviceFile, ::testing::ValuesIn(planted::all_kinds),
                         [](const auto& kind) { return planted::name(kind.param); });

// The override file and a file under HOME hold different bases, so each answer shows which one was
// read.
TEST_F(DeviceFile, TheHomeOverrideWinsOverTheUsersHome) {
  const fs::path user = dir_ / "user";
  put(user / ".zindleapps" / "device.json", R"({"base":"from the profile"})");
  put(file(), R"({"base":"from the override"})");
  // USERPROFILE is removed so that, once the override is gone, only HOME can lead to a file.
  runtime_.environment = runtime_.environment.with("HOME", user.string()).without("USERPROFILE");
  EXPECT_EQ(answer(), R"({"base":"from the override","configured":true})");

  // Without the override the read falls back to HOME and finds the profile file.
  runtime_.home_override.reset();
  EXPECT_EQ(answer(), R"({"base":"from the profile","configured":true})");
  // A HOME with no device file under it gives kNone, not an error.
  runtime_.environment = runtime_.environment.with("HOME", (dir_ / "nobody").string());
  EXPECT_EQ(answer(), kNone);
}

class DeviceSave : public engine_test::FakeEngine {
 protected:
  // An engine that takes the whole key first, as the real one does, then prints the
  // files "out" and "err" and exits with `code`.
  void answering(const std::string& out, const std::string& err, int code) {
    // The outputs are written to files in dir_. The script then prints them with cat, so any
    // bytes, including blank lines, reach the engine's streams unchanged.
    put(dir_ / "out", out);
    put(dir_ / "err", err);
    // Draining standard input first means the whole key is written before any output appears or
    // the exit happens.
    engine("cat > /dev/null\ncat \"$D/out\"\ncat \"$D/err\" >&2\nexit " + std::to_string(code));
  }
};

TEST_F(DeviceSave, TheKeyTravelsOnStandardInputOnlyAndByteForByte) {
  // printf writes each argument on its own line, and cat copies standard input raw. So both argv
  // and the key can be compared exactly.
  engine("printf '%s\\n' \"$@\" > \"$D/argv\"\ncat > \"$D/key\"");
  struct Case {
    std::string base;
    std::string key;
  };
  // The cases cover an empty base, an empty key, CRLF and blank lines, non-ASCII text, and a key
  // of 300001 bytes. The whole key must arrive, with nothing trimmed or re-encoded.
  const Case cases[] = {
      {"http://zindle.local:8080", "k"},
      {" http://10.0.0.7/ ", "secret\n"},
      {"http://z", "  spaced key  "},
      {"", "one\r\ntwo\n\n"},
      {"http://z", ""},
      {"http://z", "ключ ✓"},
      {"http://z", std::string(300000, 'x') + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("base '" + c.base + "', key of " + std::to_string(c.key.size()) + " bytes");
    auto saved = device_save_job(runtime_, c.base, c.key);
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(get(dir_ / "key"), c.key);
    // The base is always its own argument, even when it is empty or padded. The key never appears
    // in argv.
    EXPECT_THAT(lines_of(get(dir_ / "argv")),
                ElementsAre("-m", "verdle.verdle", "--no-update-check", "device", "--base", c.base, "--key-stdin"));
  }
}

TEST_F(DeviceSave, TheRunIsJudgedByExitStatusStandardOutputAndStandardError) {
  struct Case {
    const char* name;
    std::string out, err;
    int code;
    std::optional<std::string> message;  // none: a success
    std::vector<std::string> commentary;
  };
  // Exit 0 succeeds whatever stderr says. Exit 1 with a non-blank stdout line also succeeds.
  // Otherwise the message is the last non-blank stderr line, untrimmed, or a fixed sentence when
  // there is none. The commentary keeps every stderr line, blank ones included; the final newline
  // adds no line of its own.
  const Case cases[] = {
      {"exit 0", "", "warning: slow device\n", 0, std::nullopt, {}},
      {"exit 1 with a sentence", "Saved, but the Zindle did not answer yet.\n", "", 1, std::nullopt, {}},
      {"exit 1 with blank output and stderr lines", " \n\t\n", "Checking the Zindle\n  The Zindle refused that key.  \n\n", 1,
       "  The Zindle refused that key.  ", {"Checking the Zindle", "  The Zindle refused that key.  ", ""}},
      {"only blank stderr", "", "  \n\n", 3, "The verdle stopped without saying why.", {"  ", ""}},
      {"exit 2 silent", "", "", 2, "The verdle stopped without saying why.", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answering(c.out, c.err, c.code);
    auto saved = device_save_job(runtime_, "http://z", "key\n");
    // A case with no message expects success, and the error checks are skipped.
    if (!c.message) {
      EXPECT_TRUE(saved) << saved.error().message;
      continue;
    }
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, *c.message);
    EXPECT_THAT(saved.error().commentary, ElementsAreArray(c.commentary));
  }
}

// Default SIGPIPE handling for one scope, so that a stray SIGPIPE would end the test run.
class DefaultSigpipe {
 public:
  // This installs the default disposition with an empty mask and keeps the previous action in old_
  // for the destructor.
  DefaultSigpipe() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGPIPE, &dfl, &old_);
  }
  // The saved action is put back, so later tests run with whatever SIGPIPE handling was in place
  // before.
  ~DefaultSigpipe() { ::sigaction(SIGPIPE, &old_, nullptr); }
  // Copying is deleted so that the saved action is restored exactly once.
  DefaultSigpipe(const DefaultSigpipe&) = delete;
  DefaultSigpipe& operator=(const DefaultSigpipe&) = delete;

 private:
  struct sigaction old_ {};
};

// The engine closes its standard input and then either exits or keeps running. A 1 MiB key makes
// sure the write meets the closed pipe. Under the default SIGPIPE action a raised signal would end
// the whole test run.
TEST_F(DeviceSave, AnEngineThatHangsUpBeforeTheKeyFailsTheSaveAndIsKilled) {
  DefaultSigpipe sigpipe;
  const std::string key(1 << 20, 'k');
  struct Case {
    const char* name;
    const char* after_hang_up;
  };
  const Case cases[] = {{"exits", "exit 0"}, {"keeps running", "exec sleep 60"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // echo $$ records the shell's pid. exec keeps that pid for sleep, so the recorded pid is the
    // process that must be killed.
    engine(std::string("echo $$ > \"$D/pid\"\nexec 0<&-\n") + c.after_hang_up);
    // Descriptors are counted before the save so the count after it shows that no pipe end was
    // left open.
    const int descriptors = engine_test::open_descriptors();

    auto saved = device_save_job(runtime_, "http://z", key);
    ASSERT_FALSE(saved);
    // The message ends with the text for EPIPE, and the commentary is empty because the engine's
    // output is not used.
    EXPECT_EQ(saved.error().message, "The key could not be handed to the verdle: Broken pipe.");
    EXPECT_TRUE(saved.error().commentary.empty());
    EXPECT_EQ(engine_test::open_descriptors(), descriptors);

    // SIGPIPE must be neither left pending nor left blocked in this thread's mask after the save
    // returns.
    sigset_t pending, mask;
    sigpending(&pending);
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    EXPECT_FALSE(sigismember(&mask, SIGPIPE));

    // Killed and reaped: nothing of it is left, not even a zombie.
    const pid_t pid = static_cast<pid_t>(std::stol(get(dir_ / "pid")));
    // -1 with ECHILD means no child with that pid is left to wait for. A failing kill(pid, 0)
    // means the process no longer exists.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_NE(::kill(pid, 0), 0);
  }
}

}  // namespace
}  // namespace device
