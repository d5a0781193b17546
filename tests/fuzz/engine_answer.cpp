// How an ended engine run is read: as a JSON answer ("list", "check", "doctor" and the
// rest) and as a text answer ("remove"). The first byte's lowest bit is the exit status
// (1: success), the first line after it standard error's last line, the rest standard
// output.
#include "engine/runner.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto [err, out] = fuzz::first_line(fuzz::text(data + 1, size - 1));
  engine::RunOutput run{(data[0] & 1) != 0, std::string(out), {std::string(err)}};
  (void)engine::judge_json(run);
  auto text = engine::judge_text(std::move(run));
  if (!text) fuzz::check(!text.error().message.empty(), "a failed run says why");
  return 0;
}
