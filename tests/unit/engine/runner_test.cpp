/*
 * Drives the engine runner against the scripted fake engine of FakeEngine, checking each step a
 * run takes: building the command line and environment, refusing ids before anything starts,
 * rewriting the settings file around the run, and judging standard output, standard error and the
 * exit code into either an answer or a failure with a message, commentary lines and a trouble
 * head. A parameterised table covers the JSON judging, and a smaller loop covers the plain-text
 * judging. Single tests cover children that cannot start, cannot be waited for, overrun their
 * limit or leave a pipe open. The pipe readers are also tested on their own, through a real pipe.
 */
#include "engine/runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <thread>

#include "fake_engine.h"

namespace {

using namespace engine_test;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

// Failure messages are compared word for word; kTookTooLong names the 1-second limit that
// AChildPastItsLimitIsKilledAtOnce passes to the runner.
constexpr const char* kTookTooLong =
    "The verdle took longer than 1 seconds and was stopped. Nothing was left half done: an install stages "
    "everything before it touches what is already there.";
constexpr const char* kNothingAtAll = "The verdle answered with nothing at all, which means it stopped before it could.";
constexpr const char* kNotJson = "The verdle answered with something that is not JSON.";
constexpr const char* kRefused = "The verdle refused, and did not say why.";
constexpr const char* kSilent = "The verdle stopped without saying why.";

// The NAME=value lines of a recorded environment, as a lookup.
std::optional<std::string> env_value(const std::vector<std::string>& env, const std::string& name) {
  std::optional<std::string> found;
  int times = 0;
  // Matching on the name plus '=' keeps HOME from matching a line such as HOMEDIR=...; for the
  // line HOME=/h the value starts at index 5 and is /h.
  for (const auto& line : env) {
    if (line.starts_with(name + "=")) {
      found = line.substr(name.size() + 1);
      ++times;
    }
  }
  // A duplicate would mean the child saw two values for one name; the test fails, but the last
  // value found is still returned.
  EXPECT_LE(times, 1) << name << " set more than once";
  return found;
}

class Runner : public FakeEngine {
 protected:
  // Records its arguments and environment, then answers {}.
  void recording() { engine(R"(printf '%s\n' "$@" > "$D/argv"; env > "$D/env"; echo '{}')"); }
};

// build_engine_command only builds the command: the program is the runtime's python, the fixed
// prefix comes before the caller's arguments, and no --json is added, unlike with run_engine_json.
TEST_F(Runner, BuildsTheCommandLine) {
  const auto command = engine::build_engine_command(runtime_, {"start", "demo", "--port", "8080"});
  ASSERT_TRUE(command);
  EXPECT_EQ(command->program, runtime_.python);
  EXPECT_THAT(command->args, ElementsAre("-m", "verdle.verdle", "--no-update-check", "start", "demo", "--port", "8080"));
  using Pair = std::pair<std::string, std::string>;
  const std::string home = runtime_.home_override->string();
  // The added variables come in this fixed order, with HOME and USERPROFILE both taken from
  // home_override.
  EXPECT_THAT(command->env, ElementsAre(Pair("PYTHONDONTWRITEBYTECODE", "1"), Pair("PYTHONNOUSERSITE", "1"),
                                        Pair("PYTHONUNBUFFERED", "1"), Pair("HOME", home), Pair("USERPROFILE", home)));
  // The inherited environment is carried as its own field, unchanged, and the additions are
  // applied over it when the child runs.
  EXPECT_EQ(command->environment.entries(), runtime_.environment.entries());
  runtime_.home_override.reset();
  // Without an override, only the three PYTHON variables are added.
  EXPECT_EQ(engine::build_engine_command(runtime_, {})->env.size(), 3u);
}

// Ids are checked while the command is built, so build_engine_command and run_engine_json fail
// with the same message and no commentary, and the script never runs.
TEST_F(Runner, AnIdTheEngineMustNotSeeIsRefusedBeforeAnythingRuns) {
  using namespace std::string_literals;
  using engine::EngineArg;
  recording();
  struct Case {
    EngineArg id;
    std::string message;
  };
  const Case cases[] = {
      {EngineArg::app_id("-dash"), "-dash is not an app id."},
      {EngineArg::app_id("--purge"), "--purge is not an app id."},
      {EngineArg::app_id("hello-notes\0-not-this"s), "hello-notes\\u0000-not-this is not an app id."},
      {EngineArg::app_id("notes\n"), "notes\\u000a is not an app id."},
      {EngineArg::app_id("\x1b[2Jnotes"), "\\u001b[2Jnotes is not an app id."},
      {EngineArg::app_id("notes\x7f"), "notes\\u007f is not an app id."},
      {EngineArg::app_id("notes\xC2\x9B"), "notes\\u009b is not an app id."},
      {EngineArg::app_id("notes\xFF"), "notes\xEF\xBF\xBD is not an app id."},
      {EngineArg::model_id("--unload"), "--unload is not a model id."},
      {EngineArg::model_id("chat\0--unload"s), "chat\\u0000--unload is not a model id."},
  };
  for (const auto& c : cases) {
    auto built = engine::build_engine_command(runtime_, {"stop", c.id});
    ASSERT_FALSE(built) << c.message;
    EXPECT_EQ(built.error().message, c.message);
    auto ran = engine::run_engine_json(runtime_, {"stop", c.id}, 60);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message, c.message);
    EXPECT_THAT(ran.error().commentary, IsEmpty());
  }
  // The missing argv file proves the child never started, and the missing settings file shows the
  // setting is written only after the ids pass.
  EXPECT_FALSE(fs::exists(dir_ / "argv"));
  EXPECT_FALSE(fs::exists(settings_file()));

  // Ids of other shapes, and the launcher's own values after their option, pass as given.
  auto built = engine::build_engine_command(
      runtime_, {"start", EngineArg::app_id("Notes 2.\xC3\xA9"), "--port", EngineArg::value("-1"), "--python",
                 EngineArg::value("-odd/python.exe")});
  // Spaces, dots and non-ASCII letters are accepted in an app id, and arguments marked
  // EngineArg::value may start with a dash.
  ASSERT_TRUE(built);
  EXPECT_THAT(built->args, ElementsAre("-m", "verdle.verdle", "--no-update-check", "start", "Notes 2.\xC3\xA9",
                                       "--port", "-1", "--python", "-odd/python.exe"));
}

// The runner's own additions override inherited values, so PYTHONUNBUFFERED 0 becomes 1. Other
// inherited variables pass through, and removed ones stay removed.
TEST_F(Runner, TheChildGetsTheArgumentsAndTheEnvironment) {
  recording();
  runtime_.environment = runtime_.environment.without("PYTHONPATH")
                             .without("PYTHONHOME")
                             .with("PYTHONUNBUFFERED", "0")
                             .with("VERDLE_RUNNER_MARK", "inherited");

  ASSERT_TRUE(engine::run_engine_json(runtime_, {"list"}, 180).has_value());
  // run_engine_json appends --json after the caller's arguments.
  EXPECT_THAT(lines_of(get(dir_ / "argv")), ElementsAre("-m", "verdle.verdle", "--no-update-check", "list", "--json"));
  const auto env = lines_of(get(dir_ / "env"));
  EXPECT_EQ(env_value(env, "PYTHONDONTWRITEBYTECODE"), "1");
  EXPECT_EQ(env_value(env, "PYTHONNOUSERSITE"), "1");
  EXPECT_EQ(env_value(env, "PYTHONUNBUFFERED"), "1");
  EXPECT_EQ(env_value(env, "VERDLE_RUNNER_MARK"), "inherited");
  EXPECT_EQ(env_value(env, "PYTHONPATH"), std::nullopt);
  EXPECT_EQ(env_value(env, "PYTHONHOME"), std::nullopt);
  EXPECT_EQ(env_value(env, "HOME"), runtime_.home_override->string());
  EXPECT_EQ(env_value(env, "USERPROFILE"), runtime_.home_override->string());
  // The run leaves the settings file in place.
  EXPECT_TRUE(fs::exists(settings_file()));

  // run_engine passes the arguments as given.
  ASSERT_TRUE(engine::run_engine(runtime_, {"remove", "demo", "--purge"}, 180).has_value());
  EXPECT_THAT(lines_of(get(dir_ / "argv")), ElementsAre("-m", "verdle.verdle", "--no-update-check", "remove", "demo", "--purge"));
}

// With home_override reset, HOME comes from the inherited environment, USERPROFILE is not added,
// and the settings file goes under that HOME in .zindleapps.
TEST_F(Runner, WithoutOverrideTheChildKeepsTheLaunchersHome) {
  recording();
  runtime_.home_override.reset();
  runtime_.environment = runtime_.environment.without("USERPROFILE").with("HOME", (dir_ / "own-home").string());
  ASSERT_TRUE(engine::run_engine_json(runtime_, {"status"}, 60).has_value());
  const auto env = lines_of(get(dir_ / "env"));
  EXPECT_EQ(env_value(env, "HOME"), (dir_ / "own-home").string());
  EXPECT_EQ(env_value(env, "USERPROFILE"), std::nullopt);
  EXPECT_TRUE(fs::exists(dir_ / "own-home" / ".zindleapps" / "settings.json"));
}

TEST_F(Runner, TheSettingIsPutBackAfterTheRun) {
  // An engine that points its settings elsewhere while it runs.
  engine(R"(printf '{"python": "elsewhere", "kept": 1}' > "$D/home/.zindleapps/settings.json"; echo '[]')");
  // Whatever the engine wrote, python is set back to the runtime's interpreter, and other keys
  // such as kept survive.
  ASSERT_TRUE(engine::run_engine_json(runtime_, {"list"}, 60).has_value());
  // The file is rewritten with a two-space indent and a final newline, with kept before python
  // rather than in the order the engine wrote them.
  EXPECT_EQ(get(settings_file()),
            "{\n  \"kept\": 1,\n  \"python\": \"" + runtime_.python.string() + "\"\n}\n");
}

// One row of the judging table. When answer is set, the run must succeed with that JSON; otherwise
// the last three fields give the expected failure.
struct Verdict {
  const char* name;
  std::string out;
  std::string err;
  int code;
  // Success: the answer as JSON text. Failure: the message, the commentary and the head.
  std::optional<std::string> answer;
  std::string message;
  std::vector<std::string> commentary;
  std::string head;
};

// Test names carry the case; this keeps ctest's listing readable too.
void PrintTo(const Verdict& v, std::ostream* os) { *os << v.name; }

// A success row: the failure fields stay empty.
Verdict answers(const char* name, std::string out, std::string err, int code, std::string answer) {
  return {name, std::move(out), std::move(err), code, std::move(answer), {}, {}, {}};
}

// A failure row; head defaults to the generic one that most failures carry.
Verdict fails(const char* name, std::string out, std::string err, int code, std::string message,
              std::vector<std::string> commentary, std::string head = "That did not work") {
  return {name, std::move(out), std::move(err), code, std::nullopt, std::move(message), std::move(commentary),
          std::move(head)};
}

// Rules the rows pin down. Standard output is trimmed, Unicode spaces included, but a byte-order
// mark makes it not JSON. Empty output means nothing at all, and a non-zero exit with valid JSON
// still succeeds. An error member holding a string message fails with that message; any other
// error value gives kRefused, while an array is always an answer. With no output and a non-zero
// exit, the message is the last non-blank error line, untrimmed, or else kSilent.
std::vector<Verdict> verdicts() {
  // Commentary keeps every error line with its LF or CRLF removed, but a lone CR inside a line
  // stays. Reading stops at the first line that is not UTF-8. Some messages bring their own head:
  // a port in use gives That port is taken, and a checksum mismatch gives The download did not
  // match the catalog.
  return {
      answers("padded object, a line on standard error", "  {\"apps\": [1]}  \n", "Looking up demo\n", 0,
              R"({"apps":[1]})"),
      fails("only white space", " \n\t \n", "one\n", 0, kNothingAtAll, {"one"}),
      fails("nothing at all", "", "", 0, kNothingAtAll, {}),
      fails("last non-blank line, untrimmed", "", "word\n  Port 8080 is already in use  \n    \n", 3,
            "  Port 8080 is already in use  ", {"word", "  Port 8080 is already in use  ", "    "},
            "That port is taken"),
      fails("silent non-zero exit", "", "", 3, kSilent, {}),
      fails("only blank lines on a non-zero exit", "  \n", " \n\r\n", 1, kSilent, {" ", ""}),
      answers("a non-zero exit with an answer succeeds", "{\"ok\": true}\n", "warning\n", 3, R"({"ok":true})"),
      fails("two objects", "{} {}\n", "", 0, kNotJson, {}),
      fails("a plain word", "done\n", "e\n", 0, kNotJson, {"e"}),
      fails("refusal with a message", R"({"error": {"message": "No app called demo."}})", "x\n", 0,
            "No app called demo.", {"x"}),
      fails("refusal with an empty message", R"({"error": {"message": ""}})", "", 0, "", {}),
      fails("refusal as a string", R"({"error": "no"})", "", 0, kRefused, {}),
      fails("refusal as null", R"({"error": null})", "", 0, kRefused, {}),
      fails("refusal with a number for a message", R"({"error": {"message": 7}})", "", 0, kRefused, {}),
      fails("refusal on a non-zero exit", R"({"error": {"message": "Checksum mismatch"}})", "", 2, "Checksum mismatch",
            {}, "The download did not match the catalog"),
      answers("an array is an answer", "[{\"error\": 1}]", "", 0, R"([{"error":1}])"),
      answers("Unicode white space around the answer", "\xC2\xA0{}\xE3\x80\x80\n", "", 0, "{}"),
      fails("a byte-order mark is not JSON", "\xEF\xBB\xBF{}", "", 0, kNotJson, {}),
      answers("output cut at the first line that is not UTF-8", "{\"a\": 1}\n\xFF\n{\"b\": 2}\n", "", 0, R"({"a":1})"),
      fails("error lines cut at the first that is not UTF-8", "", "one\n\xFE two\nthree\n", 2, "one", {"one"}),
      fails("CRLF line ends and a last line without one", "", "a\r\nb\rc\nlast", 1, "last", {"a", "b\rc", "last"}),
  };
}

// gtest allows only letters, digits and underscores in test names, so every other character
// becomes '_', and "two objects" becomes two_objects. The cast keeps bytes above 127 valid for
// isalnum.
std::string verdict_name(const testing::TestParamInfo<Verdict>& param) {
  std::string name = param.param.name;
  for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

class Verdicts : public FakeEngine, public testing::WithParamInterface<Verdict> {};

TEST_P(Verdicts, JudgesTheRun) {
  const Verdict& v = GetParam();
  // replaying makes the fake engine print out and err, then exit with code.
  replaying(v.out, v.err, v.code);
  auto result = engine::run_engine_json(runtime_, {"list"}, 60);
  if (v.answer) {
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // The expected answer is parsed, so only the value matters, not the spacing in the engine's
    // output.
    EXPECT_EQ(*result, base::json::Value::parse(*v.answer));
  } else {
    // If the run succeeds when it should not, the answer it gave is printed.
    ASSERT_FALSE(result.has_value()) << result->dump();
    EXPECT_EQ(result.error().message, v.message);
    EXPECT_EQ(result.error().commentary, v.commentary);
    EXPECT_EQ(result.error().trouble.head, v.head);
  }
}

// Each row becomes its own test, named by verdict_name.
INSTANTIATE_TEST_SUITE_P(Runs, Verdicts, testing::ValuesIn(verdicts()), verdict_name);

struct TextVerdict {
  std::string out;
  std::string err;
  int code;
  std::optional<std::string> answer;  // else the failure's message
  std::string message = {};
};

// run_engine judges text, not JSON. The answer is trimmed standard output, and an error object
// comes back as plain text. Exit 0 succeeds even with no output, while a non-zero exit fails only
// when there is no output, using the last non-blank error line or kSilent.
TEST_F(Runner, PlainRunsAnswerText) {
  const std::vector<TextVerdict> cases = {
      {"\n  The app was removed.  \n\n", "", 0, "The app was removed."},
      {"", "word\n\n", 0, ""},
      {"", "first\nlast\n", 0, "last"},
      {"", "", 0, ""},
      {"still removed\n", "", 1, "still removed"},
      {"{\"error\": {\"message\": \"no\"}}", "", 0, "{\"error\": {\"message\": \"no\"}}"},
      {"", "Removing\nCould not remove demo\n\n", 2, {}, "Could not remove demo"},
      {"", "", 2, {}, kSilent},
  };
  for (const auto& c : cases) {
    replaying(c.out, c.err, c.code);
    auto result = engine::run_engine(runtime_, {"remove", "demo"}, 60);
    if (c.answer) {
      ASSERT_TRUE(result.has_value()) << c.out << "|" << c.err << ": " << result.error().message;
      EXPECT_EQ(*result, *c.answer);
    } else {
      ASSERT_FALSE(result.has_value()) << *result;
      EXPECT_EQ(result.error().message, c.message);
    }
  }
}

// With no interpreter written, the spawn fails. The message carries the system's error text, and
// the head is the generic one with an empty extra line.
TEST_F(Runner, AChildThatCannotStart) {
  auto result = engine::run_engine_json(runtime_, {"list"}, 60);  // no python.exe written
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "The verdle could not be started: No such file or directory.");
  EXPECT_THAT(result.error().commentary, IsEmpty());
  EXPECT_EQ(result.error().trouble.head, "That did not work");
  EXPECT_EQ(result.error().trouble.also, "");
}

TEST_F(Runner, WaitingThatFails) {
  // With SIGCHLD ignored the system reaps the child itself, so asking about it fails.
  engine("echo reason >&2; echo '{}'");
  // The old handler is saved and restored right after the run, so later tests reap their children
  // normally.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGCHLD, &ignore, &old);
  auto result = engine::run_engine_json(runtime_, {"list"}, 60);
  ::sigaction(SIGCHLD, &old, nullptr);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "The verdle could not be waited for: No child processes.");
  EXPECT_THAT(result.error().commentary, IsEmpty());
}

// exec makes the sleep the child itself, so killing it ends the run. Finishing between 1 and 2
// seconds shows the kill came at the limit, not after the 30-second sleep.
TEST_F(Runner, AChildPastItsLimitIsKilledAtOnce) {
  engine("echo 'about to hang' >&2\nexec sleep 30");
  const auto start = std::chrono::steady_clock::now();
  auto result = engine::run_engine_json(runtime_, {"status"}, 1);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, kTookTooLong);
  EXPECT_THAT(result.error().commentary, IsEmpty()) << "not collected after a kill";
  EXPECT_EQ(result.error().trouble.head, "That took too long");
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 2s);
  // The killed child is reaped and not left as a zombie.
  EXPECT_EQ(zombie_children(), 0);
  EXPECT_TRUE(fs::exists(settings_file())) << "written again after the kill";
}

TEST_F(Runner, AnOutputPipeHeldOpenIsGivenUpAfterItsWindow) {
  // The engine exits at once, but leaves a process holding its standard output.
  engine("sleep 12 </dev/null 2>/dev/null &\necho $! > \"$D/stray\"\necho 'bye' >&2\nexit 0");
  const auto start = std::chrono::steady_clock::now();
  auto result = engine::run_engine_json(runtime_, {"start", "demo"}, 60);
  const auto took = std::chrono::steady_clock::now() - start;
  track_stray("stray");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, kNothingAtAll);
  EXPECT_THAT(result.error().commentary, ElementsAre("bye")) << "standard error still gets its own window";
  EXPECT_GE(took, 4500ms);
  // Finishing between 4.5 and 9 seconds shows the runner stops waiting for output after a window
  // instead of waiting for the stray.
  EXPECT_LT(took, 9s);
}

// run_engine_json_with hands the standard error descriptor to the caller's reader, and read_lines
// strips the CRLF and LF ends. The --json the caller passes appears only once in argv.
TEST_F(Runner, TheCallersReaderSeesTheLinesAsTheyCome) {
  replaying("{}", "Looking up demo\r\nDownloading 2 MB\n", 0);
  std::vector<std::string> seen;
  auto result = engine::run_engine_json_with(runtime_, {"install", "demo", "--yes", "--json"}, 900, [&](int fd) {
    return engine::read_lines(fd, [&](const std::string& line) { seen.push_back(line); });
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_THAT(seen, ElementsAre("Looking up demo", "Downloading 2 MB"));
  EXPECT_THAT(lines_of(get(dir_ / "argv")),
              ElementsAre("-m", "verdle.verdle", "--no-update-check", "install", "demo", "--yes", "--json"));
}

// The readers on their own, fed through a pipe by a writer thread.
template <class Read>
auto through_pipe(const std::string& bytes, Read read) {
  // A fresh pipe: the reader gets the read end and must close it itself.
  int ends[2];
  EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  // The writer runs on its own thread so a full pipe cannot block the reader. It sends at most
  // 5000 bytes per write, so the reader meets data split across reads, and it closes its end to
  // signal end of input.
  std::thread writer([fd = ends[1], &bytes] {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, std::min<std::size_t>(bytes.size() - done, 5000));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  auto result = read(ends[0]);
  writer.join();
  // fcntl returns -1 on a closed descriptor, which proves the reader closed it.
  EXPECT_EQ(::fcntl(ends[0], F_GETFD), -1) << "the reader closes its pipe";
  return result;
}

TEST(Readers, KeepWholeLinesAcrossReads) {
  // A two-byte character split by the 8192-byte buffer, and a line far longer than it.
  const std::string split = std::string(8191, 'a') + "\xC3\xA9\n";
  const std::string long_line = std::string(100000, 'x');
  const std::string bytes = split + long_line + "\r\n" + "tail";
  // read_pipe_text returns the bytes unchanged; read_lines strips LF and CRLF and keeps the
  // unterminated tail.
  EXPECT_EQ(through_pipe(bytes, engine::read_pipe_text), bytes);
  EXPECT_THAT(through_pipe(bytes, [](int fd) { return engine::read_lines(fd); }),
              ElementsAre(split.substr(0, split.size() - 1), long_line, "tail"));
}

TEST(Readers, StopAtTheFirstLineThatIsNotUtf8) {
  // The 9000-byte line ends in a lone lead byte C3, so it and everything after it are dropped, and
  // both readers keep only the first line.
  const std::string bytes = std::string("ok\r\n") + std::string(9000, 'b') + "\xC3\n" + "after\n";
  EXPECT_EQ(through_pipe(bytes, engine::read_pipe_text), "ok\r\n");
  EXPECT_THAT(through_pipe(bytes, [](int fd) { return engine::read_lines(fd); }), ElementsAre("ok"));
  EXPECT_EQ(through_pipe("a\n\xFF", engine::read_pipe_text), "a\n") << "an unfinished last line too";
  EXPECT_EQ(through_pipe("", engine::read_pipe_text), "");
  // Two newlines give two empty lines, not none.
  EXPECT_THAT(through_pipe("\n\n", [](int fd) { return engine::read_lines(fd); }), ElementsAre("", ""));
}

}  // namespace
