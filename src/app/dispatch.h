// The command dispatcher: the table of the pages' 44 commands, their argument decoding,
// and where each runs (inline on the main thread, or as a task on the runtime).
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/tasks.h"
#include "core/launcher.h"
#include "shell/shell.h"

namespace app {

using Json = base::json::Value;
// A body's answer, or its error value (a sentence, or an engine error object).
using Outcome = std::expected<shell::OrderedJson, shell::OrderedJson>;

enum class Kind {
  text,         // a string
  flag,         // true or false
  port,         // a whole number 0..65535
  count,        // a whole number 0..2^64-1
  texts,        // an array of strings
  record,       // the JSON form a record reader accepts
};

// The reason a value is not the record, or none when it is.
using RecordCheck = std::optional<std::string> (*)(const Json&);

struct ArgSpec {
  std::string_view key;
  Kind kind;
  bool required = false;
  RecordCheck check = nullptr;
};

// Decoded arguments by key; an absent optional argument is missing from the map.
class Args {
 public:
  std::string text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  bool flag(std::string_view key) const;  // absent is false
  std::optional<std::uint16_t> port(std::string_view key) const;
  std::optional<std::uint64_t> count(std::string_view key) const;
  std::vector<std::string> texts(std::string_view key) const;
  const Json* record(std::string_view key) const;

  std::map<std::string, Json, std::less<>> values;
};

using InlineBody = Outcome (*)(core::App&, const Args&);
using TaskBody = base::tasks::Task<Outcome> (*)(core::App&, Args);

struct Command {
  std::string_view name;
  bool task = false;
  std::vector<ArgSpec> args;
  // Neither is set for a command whose body is not built yet; it is then unknown.
  InlineBody inline_body = nullptr;
  TaskBody task_body = nullptr;
};

const std::vector<Command>& command_table();
const Command* find_command(std::string_view name);

// Decodes in table order and stops at the first refusal, whose sentence it answers.
std::expected<Args, std::string> decode_args(const Command& cmd, const std::variant<Json, std::string>& args);

// The shell's handler of every page call: false only for an unknown name from the
// main or About window.
bool dispatch_command(core::App& app, shell::Call& call);

}  // namespace app
