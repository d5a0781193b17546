/*
 * Runs the engine as a Python child process and turns its exit code, standard output and standard
 * error into an answer or an EngineError. run_sequence is the common path. build_engine_command
 * validates each argument and fixes the interpreter flags and environment, write_python_setting
 * points the engine's settings file at the carried Python, and start_engine spawns the child.
 * finish_engine_run then reads both pipes on threads of their own while wait_with_deadline watches
 * the child, and judge_json or judge_text reads the collected RunOutput. write_python_setting runs
 * both before the start and after the wait.
 */
#include "engine/runner.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/files.h"
#include "base/tasks.h"
#include "base/text.h"
#include "core/launcher_folder.h"
#include "core/runtime_info.h"

namespace engine {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How often the child is polled; wait_exit_for may return sooner when the child ends.
constexpr auto kPoll = 40ms;
// How long the result of each reader is awaited after the child has ended.
constexpr auto kCollectWindow = 5s;
// The standard-error reader may be the caller's (install progress emits from it).
constexpr std::size_t kReaderStack = std::size_t{1} << 20;

// Hands each line (with its "\n", the last one perhaps without) to `line` until the end,
// a read error or the first line that is not UTF-8; then closes `fd`.
template <class F>
void utf8_lines(int fd, F&& line) {
  // Returning false ends the scan, so the first invalid line and everything after it are dropped.
  base::process::scan_lines(fd, [&](std::string_view one) {
    if (!base::text::is_valid_utf8(one)) return false;
    line(one);
    return true;
  });
}

std::string took_too_long(unsigned limit) {
  return "The verdle took longer than " + std::to_string(limit) +
         " seconds and was stopped. Nothing was left half done: an install stages everything before it "
         "touches what is already there.";
}

// A non-zero exit with nothing on standard output: the engine's last words, else the
// silent-stop sentence.
std::optional<core::EngineError> silent_failure(RunOutput& run, std::string_view trimmed_out) {
  // Only a failed run that printed nothing on standard output counts as silent.
  if (run.success || !trimmed_out.empty()) return std::nullopt;
  std::string message = silent_stop_message();
  // Searches from the end for the last non-blank line: for ["Traceback ...", "ValueError: x", ""]
  // the message becomes "ValueError: x".
  auto last = std::find_if(run.err_lines.rbegin(), run.err_lines.rend(),
                           [](const std::string& l) { return !base::text::is_blank(l); });
  if (last != run.err_lines.rend()) message = *last;
  // The error lines are moved out of the caller's RunOutput, so callers return as soon as this
  // yields an error.
  return core::engine_error(std::move(message), std::move(run.err_lines));
}

}  // namespace

std::expected<base::json::Value, core::EngineError> judge_json(RunOutput run) {
  const std::string_view trimmed = base::text::trim(run.out);
  if (auto failed = silent_failure(run, trimmed)) return std::unexpected(std::move(*failed));
  // A successful run with empty output is still an error.
  if (trimmed.empty()) {
    return std::unexpected(core::engine_error(
        "The verdle answered with nothing at all, which means it stopped before it could.", std::move(run.err_lines)));
  }
  auto parsed = base::json::parse(trimmed);
  if (!parsed) {
    return std::unexpected(
        core::engine_error("The verdle answered with something that is not JSON.", std::move(run.err_lines)));
  }
  base::json::Value& value = parsed->value;
  if (value.is_object()) {
    // A top-level object with an "error" member is a refusal even after exit code 0; its message
    // comes from a string "message" inside an "error" object, otherwise the default sentence is
    // used.
    if (auto error = value.find("error"); error != value.end()) {
      std::string message = "The verdle refused, and did not say why.";
      if (error->is_object()) {
        if (auto m = error->find("message"); m != error->end() && m->is_string()) message = m->get<std::string>();
      }
      return std::unexpected(core::engine_error(std::move(message), std::move(run.err_lines)));
    }
  }
  // Any other JSON value, arrays and plain values included, passes through unchanged.
  return std::move(value);
}

std::expected<std::string, core::EngineError> judge_text(RunOutput run) {
  const std::string_view trimmed = base::text::trim(run.out);
  if (auto failed = silent_failure(run, trimmed)) return std::unexpected(std::move(*failed));
  if (!trimmed.empty()) return std::string(trimmed);
  // With empty output and success, the answer is the last standard-error line as read, blank or
  // not, or "" when there were none.
  return run.err_lines.empty() ? std::string() : std::move(run.err_lines.back());
}

namespace {

std::expected<RunOutput, core::EngineError> run_sequence(const core::RuntimeInfo& runtime, EngineArgs args,
                                                         unsigned limit_seconds, StderrReader stderr_reader) {
  auto command = build_engine_command(runtime, std::move(args));
  if (!command) return std::unexpected(std::move(command.error()));
  // First write: the setting is in place before the engine starts and reads it.
  write_python_setting(runtime);
  auto child = start_engine(*command);
  if (!child) return std::unexpected(std::move(child.error()));
  return finish_engine_run(runtime, std::move(*child), limit_seconds, std::move(stderr_reader));
}

}  // namespace

// Returns a copy, so blocking jobs own their runtime data.
core::RuntimeInfo clone_runtime_info(const core::Launcher& launcher) { return launcher.runtime; }

void write_python_setting(const core::RuntimeInfo& runtime) {
  const std::string python = base::text::to_valid_utf8(runtime.python.string());
  const fs::path folder = core::launcher_dir(runtime);
  const fs::path file = folder / "settings.json";

  std::string text;
  std::error_code ec;
  // Anything other than a clear not-found, a failed status check included, leads to a read.
  if (fs::status(file, ec).type() != fs::file_type::not_found) {
    auto bytes = base::files::read_all(file);
    // There but unreadable: its other members are the engine's, so it is not replaced.
    if (!bytes) return;
    // Bytes that are not UTF-8 leave `text` empty, so the file is rewritten as an object holding
    // only "python"; the same happens when the content is not a JSON object.
    if (base::text::is_valid_utf8(*bytes)) text = std::move(*bytes);
  }

  base::json::Value settings = base::json::Value::object();
  if (auto parsed = base::json::parse(text); parsed && parsed->value.is_object()) settings = std::move(parsed->value);
  // No write when "python" already holds this exact string, so repeated runs leave the file
  // untouched.
  if (auto it = settings.find("python"); it != settings.end() && it->is_string() && it->get_ref<const std::string&>() == python) {
    return;
  }
  settings["python"] = python;
  const std::string bytes = base::json::write_pretty(settings);
  // Without the launcher folder the write is abandoned quietly.
  if (!core::make_launcher_folder(folder)) return;
  (void)base::files::write_atomic(file, bytes);
}

std::expected<EngineCommand, core::EngineError> build_engine_command(const core::RuntimeInfo& runtime,
                                                                     EngineArgs verb_args) {
  EngineCommand command;
  command.program = runtime.python;
  command.args = {"-m", "verdle.verdle", "--no-update-check"};
  for (const auto& arg : verb_args) {
    // The first refused argument stops the whole command with its message; nothing is spawned.
    if (auto refused = arg.refusal()) return std::unexpected(core::engine_error(std::move(*refused)));
    command.args.push_back(arg.text());
  }
  command.environment = runtime.environment;
  // These standard Python variables stop .pyc files being written, keep the user site-packages off
  // the path, and unbuffer output, so progress lines on standard error arrive as they are printed.
  command.env = {{"PYTHONDONTWRITEBYTECODE", "1"}, {"PYTHONNOUSERSITE", "1"}, {"PYTHONUNBUFFERED", "1"}};
  // One override sets both HOME and USERPROFILE, the home variables of Unix-like systems and of
  // Windows.
  if (runtime.home_override) {
    command.env.emplace_back("HOME", runtime.home_override->string());
    command.env.emplace_back("USERPROFILE", runtime.home_override->string());
  }
  return command;
}

std::string silent_stop_message() { return "The verdle stopped without saying why."; }

std::expected<base::process::Child, core::EngineError> start_engine(const EngineCommand& command,
                                                                   base::process::Input input) {
  auto child = base::process::spawn({command.program, command.args, command.environment, command.env, input});
  if (!child) return std::unexpected(core::engine_error("The verdle could not be started: " + child.error() + "."));
  return std::move(*child);
}

std::expected<bool, core::EngineError> wait_with_deadline(base::process::Child& child, unsigned limit_seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
  for (;;) {
    auto state = child.try_wait();
    if (!state) return std::unexpected(core::engine_error("The verdle could not be waited for: " + state.error() + "."));
    // An exited child yields its exit code; only 0 counts as success.
    if (*state) return **state == 0;
    const auto now = std::chrono::steady_clock::now();
    // After the kill, the wait reaps the child before the timeout error is returned.
    if (now >= deadline) {
      (void)child.kill();
      (void)child.wait();
      return std::unexpected(core::engine_error(took_too_long(limit_seconds)));
    }
    // Wakes at the child's end when it can, and never sleeps past the deadline.
    child.wait_exit_for(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(kPoll),
                                 std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
  }
}

std::string read_pipe_text(int fd) {
  std::string text;
  utf8_lines(fd, [&](std::string_view line) { text.append(line); });
  return text;
}

std::vector<std::string> read_lines(int fd, const std::function<void(const std::string&)>& each) {
  std::vector<std::string> lines;
  utf8_lines(fd, [&](std::string_view line) {
    // Strips "\n", then a "\r" before it; a last line without "\n" keeps any trailing "\r".
    if (line.ends_with('\n')) {
      line.remove_suffix(1);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    lines.emplace_back(line);
    if (each) each(lines.back());
  });
  return lines;
}

std::expected<RunOutput, core::EngineError> finish_engine_run(const core::RuntimeInfo& runtime,
                                                              base::process::Child child, unsigned limit_seconds,
                                                              StderrReader stderr_reader) {
  using base::process::Sender;
  auto [out_sender, out_receiver] = base::process::channel<std::string>();
  auto [err_sender, err_receiver] = base::process::channel<std::vector<std::string>>();
  // Each descriptor is handed to one reader thread, and utf8_lines closes it when reading ends.
  const int out_fd = child.take_stdout();
  const int err_fd = child.take_stderr();

  // std::function wants copyable bodies; each sender stays single all the same.
  auto out_tx = std::make_shared<Sender<std::string>>(std::move(out_sender));
  auto err_tx = std::make_shared<Sender<std::vector<std::string>>>(std::move(err_sender));
  // The standard-error thread is tried only if the standard-output thread started.
  const bool out_started =
      base::tasks::spawn_thread(kReaderStack, [out_fd, out_tx] { out_tx->send(read_pipe_text(out_fd)); });
  const bool err_started =
      out_started && base::tasks::spawn_thread(kReaderStack, [err_fd, err_tx, reader = std::move(stderr_reader)] {
        // With no reader given, the lines are simply collected.
        err_tx->send(reader ? reader(err_fd) : collect_lines(err_fd));
      });
  if (!err_started) {
    // Without its readers the run cannot go on; the child must not outlive it.
    if (!out_started) ::close(out_fd);
    ::close(err_fd);
    (void)child.kill();
    (void)child.wait();
    return std::unexpected(
        core::engine_error("The launcher lost track of that job: no thread could be started to read the verdle."));
  }
  // Releases this function's share of each sender, leaving them with the reader threads.
  out_tx.reset();
  err_tx.reset();

  auto waited = wait_with_deadline(child, limit_seconds);
  // Second write: rewrites "python" if the run changed it; it happens even when the wait failed.
  write_python_setting(runtime);
  // A timeout or wait error returns at once, and the readers' results are not collected.
  if (!waited) return std::unexpected(std::move(waited.error()));

  RunOutput run;
  run.success = *waited;
  // A reader that has not delivered within five seconds counts as empty output.
  run.out = out_receiver.receive_for(kCollectWindow).value_or(std::string());
  run.err_lines = err_receiver.receive_for(kCollectWindow).value_or(std::vector<std::string>());
  return run;
}

std::expected<base::json::Value, core::EngineError> run_engine_json(const core::RuntimeInfo& runtime,
                                                                    EngineArgs args, unsigned limit_seconds) {
  // "--json" always goes last, after the caller's arguments.
  args.emplace_back("--json");
  return run_engine_json_with(runtime, std::move(args), limit_seconds, collect_lines);
}

std::expected<base::json::Value, core::EngineError> run_engine_json_with(const core::RuntimeInfo& runtime,
                                                                         EngineArgs args, unsigned limit_seconds,
                                                                         StderrReader stderr_reader) {
  auto run = run_sequence(runtime, std::move(args), limit_seconds, std::move(stderr_reader));
  if (!run) return std::unexpected(std::move(run.error()));
  return judge_json(std::move(*run));
}

std::expected<std::string, core::EngineError> run_engine(const core::RuntimeInfo& runtime, EngineArgs args,
                                                         unsigned limit_seconds) {
  auto run = run_sequence(runtime, std::move(args), limit_seconds, collect_lines);
  if (!run) return std::unexpected(std::move(run.error()));
  return judge_text(std::move(*run));
}

}  // namespace engine
