#include "core/launcher_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "base/files.h"

namespace core {

namespace {

// The files the launcher replaces whole in its folder: its settings and window frames, the
// service token and the engine's settings.
constexpr std::string_view replaced_files[] = {"launcher.json", "windows.json", "verdle-token", "settings.json"};

}  // namespace

std::expected<void, std::string> make_launcher_folder(const std::filesystem::path& folder) {
  return base::files::make_dirs(folder, 0700);
}

void tidy_launcher_folder(const std::filesystem::path& folder) {
  for (auto name : replaced_files) base::files::remove_stale_temporaries(folder, name);
  // Only a folder of the user's own: a link, and what it leads to, stay as they are.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 077) != 0) {
    ::chmod(folder.c_str(), st.st_mode & 07700);
  }
}

}  // namespace core
