// The engine's standard-error lines during an install or update: each may announce a step.
#include "base/text.h"
#include "engine/install_progress.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (std::string_view line : fuzz::lines(fuzz::text(data, size))) {
    (void)engine::download_bytes(base::text::trim(line));
    auto step = engine::read_step(line);
    if (!step) continue;
    fuzz::check(step->fraction >= 0 && step->fraction <= 1, "a step's fraction lies in [0, 1]");
    (void)base::json::write_compact(engine::install_step_json("demo", *step));
  }
  return 0;
}
