/*
 * Answers the page's information queries. launcher_info gathers facts from the runtime stamp and
 * the config. verdle_log reads an app's log through read_tail and shapes it with last_lines.
 * open_log shows the launcher's log in the file manager, and open_app_windows gets app ids from
 * window labels. read_tail reads only as much of the file's end as holds the wanted lines, and
 * read_at retries short and interrupted reads. last_lines then drops the extra text and removes
 * line-end carriage returns.
 */
#include "launcher/info_commands.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/files.h"
#include "base/text.h"
#include "config/identity.h"

namespace launcher {

namespace fs = std::filesystem;

namespace {

// Paths are turned into valid UTF-8 text for the JSON and the messages.
std::string path_text(const fs::path& p) { return base::text::to_valid_utf8(p.native()); }

// pread takes an explicit offset, so the descriptor's file position never moves. An EINTR retries,
// and a short read carries on from where it stopped.
bool read_at(int fd, char* out, std::size_t size, off_t at) {
  while (size > 0) {
    const ssize_t got = ::pread(fd, out, size, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // an error, or the file shrank under us
    out += got;
    size -= static_cast<std::size_t>(got);
    at += got;
  }
  return true;
}

constexpr std::size_t tail_chunk = 64 * 1024;

}  // namespace

base::json::Ordered launcher_info(const core::RuntimeInfo& runtime) {
  using base::json::Ordered;
  const core::Stamp& stamp = runtime.stamp;
  const std::string site(config::site);
  Ordered out = Ordered::object();
  out["version"] = config::version;
  out["verdle"] = stamp.verdle;
  out["verdleFrom"] = stamp.verdle_from ? Ordered(*stamp.verdle_from) : Ordered(nullptr);
  out["pythonPath"] = path_text(runtime.python);
  out["python"] = stamp.python;
  out["target"] = stamp.target;
  out["runtimeFiles"] = stamp.files;
  out["runtimeBytes"] = stamp.bytes;
  out["appsDir"] = path_text(core::apps_dir(runtime));
  out["configDir"] = path_text(core::launcher_dir(runtime));
  out["catalog"] = site + "/manifests/";
  out["site"] = site;
  return out;
}

// Collects up to count lines walking back from the end, then joins them in order. For example,
// "a\r\nb\r\nc\n" with count 2 gives "b\nc", and "a\nb\r" with count 1 gives "b\r".
std::string last_lines(std::string_view text, std::uint64_t count) {
  if (count == 0 || text.empty()) return {};
  // The final line feed ends the last line; it does not start an empty one.
  const bool last_ended = text.back() == '\n';
  if (last_ended) text.remove_suffix(1);
  std::vector<std::string_view> lines;
  std::size_t end = text.size();
  while (lines.size() < count) {
    // When end reaches 0 the text began with a line feed, so the empty line before that feed is
    // taken as the first line.
    const std::size_t lf = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const std::size_t start = lf == std::string_view::npos ? 0 : lf + 1;
    std::string_view line = text.substr(start, end - start);
    // A carriage return goes only with a line feed; an unended last line keeps it.
    const bool ended = end < text.size() || last_ended;
    if (ended && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    end = lf;
  }
  std::string out;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (it != lines.rbegin()) out += '\n';
    out += *it;
  }
  return out;
}

// Counts line feeds from the end, skipping one in the file's last byte, until count of them are
// found; the tail starts just after the last one counted. For example, "x\ny\nz\n" with count 2
// skips the final feed, counts the feed after y and then the feed after x, and returns "y\nz\n".
std::optional<std::string> read_tail(const fs::path& file, std::uint64_t count) {
  auto opened = base::files::open_regular(file);
  if (!opened) return std::nullopt;
  const int fd = opened->fd.get();
  const std::uint64_t size = opened->size;
  // A zero count or an empty file gives empty text, not none, once the file has opened.
  if (count == 0 || size == 0) return std::string();

  // Chunks from the end, last chunk first, until `count` line ends sit before the tail.
  std::vector<std::string> chunks;
  std::uint64_t begin = size;
  std::uint64_t start = 0;  // where the tail begins, once known
  bool found = false;
  std::uint64_t line_ends = 0;
  while (begin > 0 && !found) {
    const std::uint64_t take = std::min<std::uint64_t>(tail_chunk, begin);
    begin -= take;
    std::string chunk(take, '\0');
    if (!read_at(fd, chunk.data(), take, static_cast<off_t>(begin))) return std::nullopt;
    // Scans the chunk from its end, keeping the backward order across chunks.
    for (std::size_t i = chunk.size(); i-- > 0;) {
      if (chunk[i] != '\n') continue;
      if (begin + i == size - 1) continue;  // the last line's own end
      if (++line_ends == count) {
        start = begin + i + 1;
        found = true;
        break;
      }
    }
    // Chunks are stored last one first; the reverse loop below puts them back in file order.
    chunks.push_back(std::move(chunk));
  }
  std::string tail;
  tail.reserve(size - start);
  for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) tail += *it;
  // begin is the offset of the earliest chunk read, so start - begin is where the tail starts in
  // the joined text. When no start was found, both are 0 and the whole file is kept.
  tail.erase(0, start - begin);
  return tail;
}

// Ids holding '/', ':', '\\', ".." or control characters are refused before the path is built. A
// tail that is not valid UTF-8 gets the same sentence as a missing log.
std::expected<std::string, std::string> verdle_log(const core::RuntimeInfo& runtime, const std::string& id,
                                                   std::uint64_t lines) {
  // A NUL would cut the path short and name another app's log.
  if (id.find_first_of("/:\\") != std::string::npos || id.find("..") != std::string::npos ||
      base::text::has_control(id)) {
    return std::unexpected(base::text::escape_controls(id) + " is not an app id.");
  }
  const fs::path file = core::apps_dir(runtime) / id / "verdle.log";
  auto tail = read_tail(file, lines);
  if (!tail || !base::text::is_valid_utf8(*tail)) {
    return std::unexpected("There is no log at " + path_text(file) +
                           " yet. The app has not been started on this computer.");
  }
  // Removes the final line feed and any carriage return just before a line feed.
  return last_lines(*tail, lines);
}

std::expected<void, std::string> open_log(core::App& app) {
  const fs::path file = core::launcher_dir(app.launcher.runtime) / "launcher.log";
  std::error_code ec;
  const auto status = fs::status(file, ec);
  // A status error, a missing file and a directory all give the same sentence.
  if (ec || !fs::exists(status) || fs::is_directory(status)) {
    return std::unexpected(std::string("The launcher has not had to write anything down yet, so there is no log."));
  }
  // Tries the canonical path first, then the absolute path, then the path as built. The error
  // message always shows the path as built.
  fs::path full = fs::canonical(file, ec);
  if (ec) full = fs::absolute(file, ec);
  if (ec) full = file;
  if (auto shown = app.shell.reveal_file(full); !shown) {
    return std::unexpected("The log is at " + path_text(file) + " and would not open: " + shown.error() + ".");
  }
  return {};
}

// A label must be longer than "app:", so a bare "app:" gives no empty id. Sorting and then unique
// removes repeated ids.
std::vector<std::string> open_app_windows(const shell::Shell& shell) {
  constexpr std::string_view prefix = "app:";
  std::vector<std::string> ids;
  for (const auto& label : shell.window_labels()) {
    if (label.size() > prefix.size() && label.starts_with(prefix)) ids.push_back(label.substr(prefix.size()));
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace launcher
