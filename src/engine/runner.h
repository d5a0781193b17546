// The engine runner: builds the carried engine's command line, keeps the engine's
// "settings.json" pointed at the carried Python, runs the child with a deadline and turns
// what came back into the engine's answer or an EngineError. Runs on a blocking-pool
// thread only.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/process.h"
#include "core/launcher.h"
#include "core/trouble.h"
#include "engine/engine_arg.h"

namespace engine {

struct EngineCommand {
  std::filesystem::path program;
  std::vector<std::string> args;  // "-m", "verdle.verdle", "--no-update-check", then the caller's
  base::env::Environment environment;  // the launcher's own, as it started
  // Added to `environment`, in this order.
  std::vector<std::pair<std::string, std::string>> env;
};

using EngineArgs = std::vector<EngineArg>;

core::RuntimeInfo clone_runtime_info(const core::Launcher& launcher);

// Makes the engine's settings file name the carried Python; silent on every failure.
void write_python_setting(const core::RuntimeInfo& runtime);

// Every engine run is built here, so an id that must not reach the engine is refused
// here: the EngineError "{} is not an app id." (or "model id"), before anything runs.
std::expected<EngineCommand, core::EngineError> build_engine_command(const core::RuntimeInfo& runtime,
                                                                     EngineArgs verb_args);

std::string silent_stop_message();

// Starts the command; standard input is the null device unless `input` asks for a pipe.
// Failing that, the "could not be started" EngineError.
std::expected<base::process::Child, core::EngineError> start_engine(
    const EngineCommand& command, base::process::Input input = base::process::Input::null_device);

// Asks every 40 ms (waking early when the child ends) whether the child has ended; at the
// limit it kills and reaps it. True exactly when the exit code is 0.
std::expected<bool, core::EngineError> wait_with_deadline(base::process::Child& child, unsigned limit_seconds);

// Reads a child's standard error to its end and answers its lines (without line ends).
// Runs on a thread of its own; may emit as it reads.
using StderrReader = std::function<std::vector<std::string>(int fd)>;

// One JSON answer; "--json" is added last to `args`.
std::expected<base::json::Value, core::EngineError> run_engine_json(const core::RuntimeInfo& runtime,
                                                                    EngineArgs args, unsigned limit_seconds);

// The same sequence with another standard-error reader; `args` are taken as given.
std::expected<base::json::Value, core::EngineError> run_engine_json_with(const core::RuntimeInfo& runtime,
                                                                         EngineArgs args, unsigned limit_seconds,
                                                                         StderrReader stderr_reader);

// The trimmed standard output as text; no "--json", no refusal.
std::expected<std::string, core::EngineError> run_engine(const core::RuntimeInfo& runtime, EngineArgs args,
                                                         unsigned limit_seconds);

// Reads lines until the end, a read error or the first line that is not UTF-8, handing each
// (without its "\n" or "\r\n") to `each` as it comes; answers them all and closes `fd`.
std::vector<std::string> read_lines(int fd, const std::function<void(const std::string&)>& each = {});

// Reads to the end, a read error or the first line that is not UTF-8 (left out with all
// after it); answers the text read, line ends included, and closes `fd`.
std::string read_pipe_text(int fd);

// The standard-error reader of a plain run.
inline std::vector<std::string> collect_lines(int fd) { return read_lines(fd); }

// What a run that ended in time left behind.
struct RunOutput {
  bool success = false;  // exit code 0
  std::string out;
  std::vector<std::string> err_lines;
};

// An ended run read as the engine's JSON answer (an "error" object in it is a refusal),
// and as its text answer.
std::expected<base::json::Value, core::EngineError> judge_json(RunOutput run);
std::expected<std::string, core::EngineError> judge_text(RunOutput run);

// The run after its start: the two readers, wait_with_deadline, the second settings write,
// then standard output and standard error collected with a 5-second window each. For
// callers that must touch the child between start and wait (a piped standard input).
std::expected<RunOutput, core::EngineError> finish_engine_run(const core::RuntimeInfo& runtime,
                                                              base::process::Child child, unsigned limit_seconds,
                                                              StderrReader stderr_reader);

}  // namespace engine
