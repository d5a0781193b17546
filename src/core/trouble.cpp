/*
 * Turns an engine failure message into a Trouble for the page, and packs the message, the
 * standard-error lines and that Trouble into the page's error reply. explain_trouble runs its
 * phrase tests in a fixed order, the first match wins, and anything unmatched gets
 * default_trouble; engine_error explains the message before moving it into the error.
 */
#include "core/trouble.h"

#include "base/text.h"

namespace core {

namespace {

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

// The port after the first "Port " in the message, as engines word a taken port.
std::optional<std::uint16_t> port_after_word(std::string_view message) {
  // The search is case-sensitive, runs on the raw message rather than the lowered copy, and only
  // the first "Port " counts: "Port 8080 is already in use" gives 8080.
  auto at = message.find("Port ");
  if (at == std::string_view::npos) return std::nullopt;
  std::uint32_t value = 0;
  std::size_t i = at + 5, digits = 0;
  for (; i < message.size() && message[i] >= '0' && message[i] <= '9'; ++i, ++digits) {
    value = value * 10 + static_cast<std::uint32_t>(message[i] - '0');
    // Checked after every digit, so a long run of digits cannot grow the value past 65535: "Port
    // 70000" stops at 70000 and gives nothing.
    if (value > 65535) return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

Trouble default_trouble() { return Trouble{"That did not work", "", std::nullopt, false}; }

Trouble explain_trouble(std::string_view message) {
  // Lowered once so the phrase tests are case-blind; since they run in order, a message holding
  // both "checksum mismatch" and "exited" gets the download explanation.
  const std::string lowered = base::text::to_lower(base::text::to_valid_utf8(message));
  if (contains(lowered, "checksum mismatch") || contains(lowered, "size does not match")) {
    return {"The download did not match the catalog",
            "Nothing was unpacked and nothing on this computer changed. A download can arrive "
            "damaged, so it is worth trying once more.",
            std::nullopt, false};
  }
  if (contains(lowered, "already in use")) {
    if (contains(message, "--port")) {
      Trouble t{"That port is taken", "", std::nullopt, false};
      // Only a port below 65535 is offered one up, so the sum fits in 16 bits: "Port 8080 is
      // already in use" with "--port" offers 8081, while 65535 or an unreadable port gives the
      // head with no offer.
      if (auto port = port_after_word(message); port && *port < 65535) {
        t.offer_port = static_cast<std::uint16_t>(*port + 1);
      }
      return t;
    }
    return {"That port is taken",
            "Something else on this computer is listening there, and this app declares one port "
            "and reads no setting for another. Stop whatever has the port, or ask its author to "
            "let the port be moved.",
            std::nullopt, false};
  }
  if (contains(lowered, "timed out waiting for readiness") || contains(lowered, "exited") ||
      contains(lowered, "verdle.log")) {
    return {"It started and then stopped",
            "The last lines it wrote are below. They are the app's own words, not the verdle's.",
            std::nullopt, true};
  }
  if (contains(lowered, "took longer than")) {
    return {"That took too long",
            "It was stopped rather than left running. An install stages everything before it "
            "touches what is already there, so nothing is half done.",
            std::nullopt, false};
  }
  if (contains(lowered, "no device is configured") || contains(lowered, "no zindle is on file")) {
    return {"There is no Zindle on file", "Settings, Your Zindle, and paste the key ZindleOS shows.",
            std::nullopt, false};
  }
  return default_trouble();
}

EngineError engine_error(std::string message, std::vector<std::string> commentary) {
  Trouble trouble = explain_trouble(message);
  return EngineError{std::move(message), std::move(commentary), std::move(trouble)};
}

// offerPort and commentary are always written, as null and as an empty array when there is
// nothing, so the page finds every member.
base::json::Ordered trouble_reply(EngineError error) {
  base::json::Ordered trouble;
  trouble["head"] = std::move(error.trouble.head);
  trouble["also"] = std::move(error.trouble.also);
  trouble["offerPort"] = error.trouble.offer_port ? base::json::Ordered(*error.trouble.offer_port)
                                                  : base::json::Ordered(nullptr);
  trouble["offerLog"] = error.trouble.offer_log;
  base::json::Ordered reply;
  reply["message"] = std::move(error.message);
  reply["commentary"] = base::json::Ordered::array();
  for (auto& line : error.commentary) reply["commentary"].push_back(std::move(line));
  reply["trouble"] = std::move(trouble);
  return reply;
}

}  // namespace core
