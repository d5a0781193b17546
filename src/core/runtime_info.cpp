/*
 * Reads the runtime stamp file and works out the launcher's folders from the start-up environment.
 * parse_stamp accepts only a valid UTF-8 JSON object whose known members appear once and have the
 * right types. On any failure it returns a default Stamp, never a partly filled one. The folder
 * helpers all go through home_dir, which takes the VERDLE_LAUNCHER_HOME override kept in
 * RuntimeInfo if there is one. Otherwise it falls back through USERPROFILE and HOME to ".".
 */
#include "core/runtime_info.h"

#include "base/files.h"
#include "base/json.h"
#include "base/text.h"

namespace core {

namespace {

// An environment value that is set and valid UTF-8.
std::optional<std::string> env_text(const base::env::Environment& env, std::string_view name) {
  // A variable that is set but is not valid UTF-8 counts as unset, so the caller falls through to
  // its next source.
  auto v = env.get(name);
  if (!v || !base::text::is_valid_utf8(*v)) return std::nullopt;
  return std::string(*v);
}

}  // namespace

Stamp parse_stamp(std::string_view bytes) {
  if (!base::text::is_valid_utf8(bytes)) return {};
  auto parsed = base::json::parse(bytes);
  if (!parsed || !parsed->value.is_object()) return {};
  const auto& v = parsed->value;
  Stamp s;
  // Duplicates are checked first: a member given twice defaults the whole stamp, even when both
  // values are well typed.
  for (const char* key : {"verdle", "verdleFrom", "python", "target", "files", "bytes"}) {
    if (parsed->has_duplicate(std::string("/") + key)) return {};
  }
  auto text = [&](const char* key, std::string& out) {
    auto it = v.find(key);
    // A missing member keeps the Stamp default (empty text or zero). The helpers fail only for a
    // member that is present with the wrong type.
    if (it == v.end()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  auto count = [&](const char* key, std::uint64_t& out) {
    auto it = v.find(key);
    if (it == v.end()) return true;
    // Whole numbers only: a negative, a fraction or an exponent is the wrong type.
    if (!it->is_number_unsigned()) return false;
    out = it->get<std::uint64_t>();
    return true;
  };
  if (!text("verdle", s.verdle) || !text("python", s.python) || !text("target", s.target) ||
      !count("files", s.files) || !count("bytes", s.bytes)) {
    return {};
  }
  // A null verdleFrom is treated like a missing one and leaves verdle_from empty.
  if (auto it = v.find("verdleFrom"); it != v.end() && !it->is_null()) {
    if (!it->is_string()) return {};
    s.verdle_from = it->get<std::string>();
  }
  return s;
}

Stamp read_stamp(const std::filesystem::path& runtime_dir) {
  auto bytes = base::files::read_all(runtime_dir / "runtime.json");
  return bytes ? parse_stamp(*bytes) : Stamp{};
}

std::optional<std::filesystem::path> read_home_override(const base::env::Environment& env) {
  auto v = env_text(env, "VERDLE_LAUNCHER_HOME");
  if (!v || base::text::is_blank(*v)) return std::nullopt;
  return std::filesystem::path(*v);
}

std::filesystem::path user_home_dir(const base::env::Environment& env) {
  if (auto v = env_text(env, "USERPROFILE")) return *v;
  if (auto v = env_text(env, "HOME")) return *v;
  return ".";
}

std::filesystem::path home_dir(const RuntimeInfo& runtime) {
  return runtime.home_override ? *runtime.home_override : user_home_dir(runtime.environment);
}

std::filesystem::path launcher_dir(const RuntimeInfo& runtime) {
  return home_dir(runtime) / ".zindleapps";
}

std::filesystem::path apps_dir(const RuntimeInfo& runtime) { return home_dir(runtime) / "zindleapps"; }

}  // namespace core
