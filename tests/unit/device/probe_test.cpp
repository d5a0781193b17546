// The device probe against a plain-HTTP stand-in of the device on this machine.
#include "device/probe.h"

#include <gmock/gmock.h>

#include <future>

#include "unit/device/device_stand_in.h"

namespace device {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Writes the report compactly so each whole report can be compared as one string, with keys in the
// order base, found, detail, open.
std::string written(const ProbeReport& r) { return base::json::write_compact(write_probe_report(r)); }

class Probe : public ::testing::Test {
 protected:
  // Stops the test if the server did not start, so a dead server cannot pass as the "nothing
  // answered" case.
  void SetUp() override { ASSERT_TRUE(device_.running()); }
  device_test::DeviceStandIn device_;
};

// Only 200 counts as found. 401 and 403 are not found but still open. 404 gets its own sentence.
// Any other code, including 204 and 302, is reported by its number.
TEST_F(Probe, TheStatusAloneDecides) {
  struct Case {
    const char* path;
    const char* rest;  // the report after "base"
  };
  const Case cases[] = {
      {"/s200", R"("found":true,"detail":null,"open":true})"},
      {"/s401", R"("found":false,"detail":null,"open":true})"},
      {"/s403", R"("found":false,"detail":null,"open":true})"},
      {"/s404", R"("found":false,"detail":"Something answered there, but it is not a Zindle.","open":false})"},
      {"/s500", R"("found":false,"detail":"It answered 500.","open":false})"},
      {"/s204", R"("found":false,"detail":"It answered 204.","open":false})"},
      {"/s302", R"("found":false,"detail":"It answered 302.","open":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Each path is its own device address, and the report echoes it back as base.
    const std::string base = device_.base() + c.path;
    EXPECT_EQ(written(probe_device(base)), R"({"base":")" + base + R"(",)" + c.rest);
  }
}

TEST_F(Probe, AsksForModelsUnderTheCleanedAddressAsTheLauncher) {
  const std::string base = device_.base() + "/s200";
  // Surrounding blanks, the newline and trailing slashes are trimmed: " \t<base>/s200//\n" becomes
  // "<base>/s200", and models are asked for under that address.
  const ProbeReport report = probe_device(" \t" + base + "//\n");
  EXPECT_EQ(report.base, base);
  EXPECT_TRUE(report.found);

  // Exactly one request was made, so the probe neither retries nor follows anything.
  ASSERT_EQ(device_.requests().size(), 1u);
  const std::string head = device_.requests()[0];
  EXPECT_THAT(head, StartsWith("GET /s200/models HTTP/1.1\r\n"));
  EXPECT_THAT(head, HasSubstr("\r\nUser-Agent: zindleapp-verdle-launcher/0.1.5\r\n"));
  // "uthorization" matches the header whether it starts with a capital or not.
  EXPECT_THAT(head, Not(HasSubstr("uthorization")));
}

TEST_F(Probe, NothingThatAnswersIsNothingAnswered) {
  // A port that was just this stand-in's: nothing listens there any more.
  std::string gone;
  {
    // When this block ends, closed's destructor gives up its port, so gone names an address with
    // nothing listening.
    device_test::DeviceStandIn closed;
    gone = closed.base();
  }
  struct Case {
    std::string given;
    std::string base;
  };
  // Blank input and "/" clean down to an empty base. Non-addresses and other schemes are kept as
  // given. Every case gets the same sentence.
  const Case cases[] = {
      {gone, gone},
      {"", ""},
      {"  ", ""},
      {"/", ""},
      {"not an address", "not an address"},
      {"ftp://127.0.0.1:1", "ftp://127.0.0.1:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(probe_device(c.given), (ProbeReport{c.base, false, "Nothing answered there.", false}));
  }
}

TEST_F(Probe, WithoutAnAddressTheBuiltInOneIsProbed) {
  // A missing address falls back to default_device_base.
  EXPECT_EQ(probe_device(std::nullopt).base, default_device_base);
}

// Both wait out the 4-second limit, side by side.
TEST_F(Probe, ASilentServerIsNothingAnsweredButAHeadIsAnAnswer) {
  auto silent = std::async(std::launch::async, [&] { return probe_device(device_.base() + "/silent"); });
  auto head_only = std::async(std::launch::async, [&] { return probe_device(device_.base() + "/head"); });
  EXPECT_EQ(silent.get(), (ProbeReport{device_.base() + "/silent", false, "Nothing answered there.", false}));
  // A status line and headers with no body are enough to count as found and open.
  EXPECT_EQ(head_only.get(), (ProbeReport{device_.base() + "/head", true, std::nullopt, true}));
}

}  // namespace
}  // namespace device
