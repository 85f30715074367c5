// The tray menu's logic through the headless host: navigation items and the
// server items with the states they get from the server status.
#include <gtest/gtest.h>

#include "server/server_helpers.h"

namespace ostrel::test {
namespace {

// For each item, only window lines and navigate events after this item's mark are kept; there must
// be exactly two, the navigate event carrying the item's name as payload first and the window
// change second.
TEST(TrayMenu, NavigationItemsEmitNavigateBeforeShowingTheWindow) {
  ServerHost host;
  for (const std::string item : {"settings", "about", "logs"}) {
    SCOPED_TRACE(item);
    // A fresh mark per item keeps the previous item's lines out of this item's filter.
    const std::size_t from = host.mark();
    EXPECT_TRUE(host.menu(item).contains("ok"));
    std::vector<json> effects;
    for (const auto& line : host.lines(from)) {
      if (line.contains("window") || ServerHost::is_event(line, "navigate"))
        effects.push_back(line);
    }
    ASSERT_EQ(effects.size(), 2u);
    EXPECT_EQ(effects[0], (json{{"event", "navigate"}, {"payload", item}}));
    // Shown and focused, not un-minimised.
    EXPECT_EQ(effects[1]["window"]["shown"], true);
    EXPECT_EQ(effects[1]["window"]["unminimized"], false);
  }
}

// Start, restart and stop run in that order, each step taking a new mark and waiting for the
// matching status before checking what followed it.
TEST(TrayMenu, ServerItemsDriveTheServerAndFollowItsStatus) {
  ServerHost host;
  const auto port = free_port();
  host.set_port(port);

  std::size_t from = host.mark();
  host.menu("start_server");
  host.wait_status("Running", from);
  const json started =
      host.wait_for([](const json& l) { return l.contains("notification"); }, from);
  EXPECT_EQ(
      started["notification"],
      (json{{"title", "Ostrel"}, {"body", "Server started on port " + std::to_string(port)}}));

  std::vector<json> trays;
  for (const auto& line : host.lines(from)) {
    if (line.contains("tray")) trays.push_back(line["tray"]);
  }
  // Starting yields two tray lines: first all three items disabled while the start is under way,
  // then stop and restart enabled with start still disabled.
  ASSERT_EQ(trays.size(), 2u);
  EXPECT_EQ(trays[0],
            (json{{"start_server", false}, {"stop_server", false}, {"restart_server", false}}));
  EXPECT_EQ(trays[1],
            (json{{"start_server", false}, {"stop_server", true}, {"restart_server", true}}));

  from = host.mark();
  host.menu("restart_server");
  host.wait_status("Running", from);
  // The restarted server's notification comes after its status change.
  host.wait_notification("Server started on port " + std::to_string(port), from);
  from = host.mark();
  host.menu("stop_server");
  host.wait_status("Stopped", from);
  const json stopped =
      host.wait_for([](const json& l) { return l.contains("notification"); }, from);
  EXPECT_EQ(stopped["notification"]["body"], "Server stopped");
  // Waiting for the line with start_server true passes over any other tray line after the mark and
  // lands on the flags of the stopped state.
  const json last_tray = host.wait_for(
      [](const json& l) { return l.contains("tray") && l["tray"]["start_server"] == true; }, from);
  EXPECT_EQ(last_tray["tray"],
            (json{{"start_server", true}, {"stop_server", false}, {"restart_server", false}}));
}

}  // namespace
}  // namespace ostrel::test
