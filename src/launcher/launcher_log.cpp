#include "launcher/launcher_log.h"

#include <string>

#include "base/files.h"
#include "core/launcher_folder.h"

namespace launcher {

void append_log_line(const std::filesystem::path& folder, std::string_view line) {
  if (!core::make_launcher_folder(folder)) return;
  // An append, never a rewrite: the log keeps every earlier line. A link planted under its
  // name is not followed.
  (void)base::files::append(folder / "launcher.log", std::string(line) + "\n", 0644);
}

}  // namespace launcher
