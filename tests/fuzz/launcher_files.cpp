// The launcher's own files, each read from the same bytes: launcher.json and windows.json
// (what reads is saved and read back the same), runtime.json, verdle-token and device.json.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "core/runtime_info.h"
#include "core/settings.h"
#include "device/device.h"
#include "fuzz.h"
#include "service/token.h"

namespace {

namespace fs = std::filesystem;

// A home folder of this process's own for the readers that take a folder, gone at exit.
const fs::path& home() {
  static const fs::path made = [] {
    char pattern[] = "/tmp/verdle-fuzz-XXXXXX";
    fs::path p = ::mkdtemp(pattern);
    fs::create_directories(p / ".zindleapps");
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(home(), ec);
    });
    return p;
  }();
  return made;
}

void put(const fs::path& file, std::string_view bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::text(data, size);

  const core::Settings settings = core::parse_settings(bytes);
  fuzz::check(core::parse_settings(base::json::write_pretty(core::settings_json(settings))) == settings,
              "saved settings read back the same");
  const core::Frames frames = core::parse_frames(bytes);
  fuzz::check(core::parse_frames(base::json::write_pretty(core::frames_json(frames))) == frames,
              "saved frames read back the same");
  (void)core::parse_stamp(bytes);

  core::RuntimeInfo runtime;
  runtime.home_override = home();
  const fs::path folder = core::launcher_dir(runtime);
  put(folder / "verdle-token", bytes);
  if (auto token = service::read_verdle_token(folder)) {
    fuzz::check(service::check_token_shape(*token), "a token read has the token's form");
  }
  put(folder / "device.json", bytes);
  (void)device::read_device_base(runtime);
  return 0;
}
