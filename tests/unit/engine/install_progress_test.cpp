/*
 * Tests how installer output becomes progress events. read_step turns one line into a phase, the
 * trimmed line, a fraction and, for downloads only, a byte count. install_step_json shapes that as
 * the page payload for app "demo". read_install_progress reads a descriptor line by line, calls
 * back for each step as soon as its line arrives, and returns the lines it kept.
 */
#include "engine/install_progress.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using ::testing::ElementsAre;

// What the page would receive for `line` as an "install:step" of the app "demo"; empty
// when the line announces no step.
std::string payload(std::string_view line) {
  // Empty when the line is not a step, so a non-step case is written as "".
  auto step = engine::read_step(line);
  return step ? base::json::write_compact(engine::install_step_json("demo", *step)) : "";
}

// Builds the payload text in the writer's key order: id, phase, line, fraction, bytes. bytes
// defaults to the text "null".
std::string expect(const char* phase, const char* line, const char* fraction, const char* bytes = "null") {
  return std::string(R"({"id":"demo","phase":")") + phase + R"(","line":")" + line + R"(","fraction":)" + fraction +
         R"(,"bytes":)" + bytes + "}";
}

// These are exact digits from the writer. 0.05000000074505806 is the single-precision value
// closest to 0.05, printed at double precision.
constexpr const char* resolving = "0.05000000074505806";
constexpr const char* downloading = "0.15000000596046448";
constexpr const char* verified = "0.800000011920929";
constexpr const char* unpacking = "0.8500000238418579";
constexpr const char* ready = "1.0";

// After trimming, a step needs a case-sensitive lead word followed by a plain space, so a tab
// rejects the line. "The download matches the checksum" may end with ".", and "Ready" may be alone
// or followed by ".". Bytes come only from a number then a unit (byte, bytes, KB, MB, GB, each a
// power of 1000) with trailing ".," ignored. So "12.5 MB" gives 12500000, "1.9 bytes" truncates to
// 1, "-3 MB" clamps to 0, and "1e12 GB" saturates at 18446744073709551615. "kB" and "1,5" leave
// bytes null.
TEST(InstallStep, LinesAndTheirPayloads) {
  struct Case {
    std::string line;
    std::string want;  // empty: no step
  };
  const Case cases[] = {
      {"", ""},
      {"  ", ""},
      {"Looking up demo in the catalog", expect("resolving", "Looking up demo in the catalog", resolving)},
      {"Looking up\tdemo", ""},
      {"Looking up", ""},
      {"looking up demo", ""},
      {"   Unpacking demo", expect("unpacking", "Unpacking demo", unpacking)},
      // Unicode white space counts for trimming: an ideographic space before, a no-break space after.
      {"\xE3\x80\x80Unpacking demo\xC2\xA0\r", expect("unpacking", "Unpacking demo", unpacking)},
      {"Unpacking 5 MB", expect("unpacking", "Unpacking 5 MB", unpacking)},  // only a download has bytes
      {"Downloading 12.5 MB.", expect("downloading", "Downloading 12.5 MB.", downloading, "12500000")},
      {"Downloading 3 KB, about 1 second",
       expect("downloading", "Downloading 3 KB, about 1 second", downloading, "3000")},
      {"Downloading 512 bytes", expect("downloading", "Downloading 512 bytes", downloading, "512")},
      {"Downloading 1 byte", expect("downloading", "Downloading 1 byte", downloading, "1")},
      {"Downloading 2 GB", expect("downloading", "Downloading 2 GB", downloading, "2000000000")},
      {"Downloading 1.9 bytes", expect("downloading", "Downloading 1.9 bytes", downloading, "1")},
      {"Downloading 5 MB.,.,", expect("downloading", "Downloading 5 MB.,.,", downloading, "5000000")},
      {"Downloading   7\xC2\xA0MB", expect("downloading", "Downloading   7\xC2\xA0MB", downloading, "7000000")},
      {"Downloading -3 MB", expect("downloading", "Downloading -3 MB", downloading, "0")},
      {"Downloading 1e12 GB", expect("downloading", "Downloading 1e12 GB", downloading, "18446744073709551615")},
      {"Downloading 1.5 kB", expect("downloading", "Downloading 1.5 kB", downloading)},
      {"Downloading 1,5 MB", expect("downloading", "Downloading 1,5 MB", downloading)},
      {"Downloading demo 3 MB", expect("downloading", "Downloading demo 3 MB", downloading)},
      {"Downloading 5", expect("downloading", "Downloading 5", downloading)},
      {"Downloading 5 .,", expect("downloading", "Downloading 5 .,", downloading)},
      {"Downloading\t5 MB", ""},
      {"The download matches the checksum.", expect("verified", "The download matches the checksum.", verified)},
      {"The download matches the checksum", expect("verified", "The download matches the checksum", verified)},
      {"The download matches", ""},
      {"Ready", expect("ready", "Ready", ready)},
      {"Ready.", expect("ready", "Ready.", ready)},
      {"Ready. Open it from the tray", expect("ready", "Ready. Open it from the tray", ready)},
      {"  Ready  ", expect("ready", "Ready", ready)},
      {"Ready!", ""},
      {"ready.", ""},
      {"Ready to go", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(payload(c.line), c.want);
  }
}

TEST(InstallProgress, EmitsStepsAsTheyComeAndKeepsEveryLine) {
  int ends[2];
  // O_CLOEXEC keeps the read end from leaking into any child process started meanwhile.
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> seen;  // phase and line of each step

  bool first_step_before_the_rest = false;
  std::thread writer([&, fd = ends[1]] {
    auto put = [fd](std::string_view s) { EXPECT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size())); };
    put("  \nLooking up demo in the catalog\r\n");
    {
      // A reader that waited for the end of the stream would never let this wait end early.
      std::unique_lock lock(m);
      // With a predicate, wait_for returns false only if 30 s pass with no step seen. That can
      // only happen if the reader holds lines back until end of stream.
      first_step_before_the_rest = cv.wait_for(lock, std::chrono::seconds(30), [&] { return !seen.empty(); });
    }
    // The undecodable line stops the reading: neither it nor the "Ready." after it appears in seen
    // or in lines.
    put("Looking up\tdemo\n   Unpacking demo  \nDownloading 2 MB\n\xC3\x28 not text\nReady.\n");
    ::close(fd);
  });

  // The callback runs on this thread while the writer may be waiting on cv, so seen is only
  // touched under m.
  const auto lines = engine::read_install_progress(ends[0], [&](const engine::InstallStep& step) {
    std::lock_guard lock(m);
    seen.push_back(step.phase + ": " + step.line);
    cv.notify_all();
  });
  writer.join();

  EXPECT_TRUE(first_step_before_the_rest);
  EXPECT_THAT(seen, ElementsAre("resolving: Looking up demo in the catalog", "unpacking: Unpacking demo",
                                "downloading: Downloading 2 MB"));
  // Kept lines are raw apart from the line ending: the blank "  " and the untrimmed "   Unpacking
  // demo  " stay, and only the "\r" is dropped.
  EXPECT_THAT(lines, ElementsAre("  ", "Looking up demo in the catalog", "Looking up\tdemo", "   Unpacking demo  ",
                                 "Downloading 2 MB"));
  // F_GETFD returns -1 on a descriptor that is no longer open. So the reader closed it even though
  // it stopped before end of stream.
  EXPECT_EQ(::fcntl(ends[0], F_GETFD), -1) << "the reader closes its pipe";
}

}  // namespace
