// The launcher's own files, each read from the same bytes: launcher.json and windows.json
// (what reads is saved and read back the same), runtime.json, verdle-token and device.json.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/json.h"
#include "core/runtime_info.h"
#include "core/settings.h"
#include "device/device.h"
#include "fuzz.h"
#include "service/token.h"

namespace {

namespace fs = std::filesystem;

// A home folder of this process's own for the readers that take a folder, gone at exit;
// in memory where it can be, as every input is written to two files.
struct Home {
  fs::path path;
  Home() {
    std::error_code ec;
    std::string pattern = (fs::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp") + std::string("/verdle-fuzz-XXXXXX");
    path = ::mkdtemp(pattern.data());
    fs::create_directories(path / ".zindleapps");
  }
  ~Home() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const fs::path& home() {
  static const Home made;
  return made.path;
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
