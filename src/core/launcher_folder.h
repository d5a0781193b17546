// The launcher's folder (".zindleapps" in the home folder). It holds the service token and
// the device key, so only its owner may enter it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace core {

// Makes `folder`, and any missing folder above it, owner-only; the system's description on
// failure.
std::expected<void, std::string> make_launcher_folder(const std::filesystem::path& folder);

// At start, before anything writes there: removes what a killed launcher left of its own
// temporary files, and takes group and other access away from a folder of the user's that
// an earlier launcher made with them.
void tidy_launcher_folder(const std::filesystem::path& folder);

}  // namespace core
