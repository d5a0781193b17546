/*
 * Runs the engine's device search through run_blocking and turns an argument parser's refusal of
 * "--find" into a search that cannot be made; every other answer and failure is passed on as it
 * is.
 */
#include "device/find.h"

#include <utility>

#include "base/text.h"
#include "core/run_blocking.h"
#include "engine/runner.h"

namespace device {

engine::Answer device_find_job(const core::RuntimeInfo& runtime) {
  return engine::run_engine_json(runtime, {"device", "--find"}, 180);
}

bool find_is_unknown(std::string_view message) {
  const std::string lower = base::text::to_lower(message);
  const bool refused = lower.find("unrecognized argument") != std::string::npos ||
                       lower.find("invalid choice") != std::string::npos;
  // Both tests must hold: "error: unrecognized arguments: --find" counts as a refusal, but
  // "invalid choice: 'device'" without "--find" stays an ordinary failure.
  return refused && lower.find("--find") != std::string::npos;
}

base::json::Value older_engine_answer() {
  base::json::Value out = base::json::Value::object();
  out["command"] = "device";
  out["ok"] = false;
  out["blocked"] = false;
  out["unsupported"] = true;
  out["found"] = base::json::Value::array();
  return out;
}

engine::Task device_find(core::App& app) {
  auto runtime = engine::clone_runtime_info(app.launcher);
  auto job = [runtime = std::move(runtime)] { return device_find_job(runtime); };
  auto answer = co_await core::run_blocking<base::json::Value>(app.runtime, std::move(job));
  // Only the message is judged: the commentary may quote anything the engine printed.
  if (!answer && find_is_unknown(answer.error().message)) co_return older_engine_answer();
  co_return answer;
}

}  // namespace device
