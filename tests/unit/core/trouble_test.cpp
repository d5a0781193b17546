/*
 * Tests explain_trouble, which matches an error message against rules in order,
 * case-insensitively. It yields a Trouble with a head, a note ("also"), an optional port to offer
 * and whether to offer the log. trouble_reply wraps an engine_error, meaning the message plus
 * commentary lines, into a JSON reply with that Trouble.
 */
#include "core/trouble.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace core {
namespace {

// Expected note when a port clash carries no "--port" hint.
constexpr const char* port_also =
    "Something else on this computer is listening there, and this app declares one port and "
    "reads no setting for another. Stop whatever has the port, or ask its author to let the "
    "port be moved.";

struct Case {
  const char* message;
  const char* head;
  std::optional<std::uint16_t> offer_port;
  bool offer_log;
  // Left as nullopt to skip the note check; "" expects an empty note.
  std::optional<const char*> also = std::nullopt;  // checked when given
};

// Order matters: "Port 8080 ... took longer than 60 s" is a port clash, not a timeout, so the port
// rule comes first. With "--port" the note is empty, and the offer is the port plus one: 00080
// gives 81, 0 gives 1. No offer is made for 65535, 99999, "x" or a lowercase "port". Exit, log and
// readiness messages offer the log.
TEST(ExplainTrouble, RulesInOrder) {
  const Case cases[] = {
      {"Error: Checksum MISMATCH for demo", "The download did not match the catalog", {}, false},
      {"the size does not match the catalog", "The download did not match the catalog", {}, false},
      {"Port 8080 is already in use and it took longer than 60 s", "That port is taken", {}, false, port_also},
      {"Port 8080 is already in use", "That port is taken", {}, false, port_also},
      {"Port 8080 is already in use; start it with --port to choose another", "That port is taken", 8081, false, ""},
      {"port 8080 is already in use --port", "That port is taken", {}, false, ""},
      {"Port 65535 is already in use (--port)", "That port is taken", {}, false, ""},
      {"Port 99999 is already in use --port", "That port is taken", {}, false, ""},
      {"Port x is already in use --port", "That port is taken", {}, false, ""},
      {"Port 00080 is already in use --port", "That port is taken", 81, false, ""},
      {"Port 0 is ALREADY IN USE --port", "That port is taken", 1, false, ""},
      {"The app exited with code 1", "It started and then stopped", {}, true},
      {"see verdle.log", "It started and then stopped", {}, true},
      {"Timed out waiting for readiness", "It started and then stopped", {}, true},
      {"The verdle took longer than 900 s and was stopped.", "That took too long", {}, false},
      {"No device is configured", "There is no Zindle on file", {}, false},
      {"no Zindle is on file yet", "There is no Zindle on file", {}, false},
      {"The verdle could not be started: Permission denied.", "That did not work", {}, false, ""},
      {"", "That did not work", {}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Trouble t = explain_trouble(c.message);
    EXPECT_EQ(t.head, c.head);
    EXPECT_EQ(t.offer_port, c.offer_port);
    EXPECT_EQ(t.offer_log, c.offer_log);
    if (c.also) {
      EXPECT_EQ(t.also, *c.also);
    }
  }
}

// Non-ASCII letters are lowered without breaking the ASCII match, and invalid bytes before
// "exited" still let it match.
TEST(ExplainTrouble, LowersNonAsciiAndSurvivesBadBytes) {
  EXPECT_EQ(explain_trouble("CHECKSUM MISMATCH für Ä").head, "The download did not match the catalog");
  EXPECT_EQ(explain_trouble(std::string("\xff\xfe exited")).head, "It started and then stopped");
}

TEST(TroubleReply, CarriesMessageCommentaryAndTrouble) {
  auto reply = trouble_reply(engine_error("Port 8080 is already in use --port", {"line one", "line two"}));
  // The reply nests the Trouble under "trouble" with camel-case keys.
  EXPECT_EQ(base::json::write_compact(reply),
            R"({"message":"Port 8080 is already in use --port","commentary":["line one","line two"],)"
            R"("trouble":{"head":"That port is taken","also":"","offerPort":8081,"offerLog":false}})");
  // With no commentary lines given, "commentary" is an empty list. An unmatched message has no
  // port offer, written as null.
  auto empty = trouble_reply(engine_error("nothing known"));
  EXPECT_EQ(base::json::write_compact(empty["commentary"]), "[]");
  EXPECT_TRUE(empty["trouble"]["offerPort"].is_null());
}

}  // namespace
}  // namespace core
