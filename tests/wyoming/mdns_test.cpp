// The mDNS announcement for real: in a network namespace of its own, with a
// private system bus and an Avahi daemon, ostrel-server with network access
// is found by avahi-browse as _wyoming._tcp at its address and port.
// Skipped where the machine cannot make the namespace or has no Avahi daemon.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/host_process_helpers.h"

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

TEST(WyomingMdns, NetworkAccessAnnouncesTheServiceThroughAvahi) {
  for (const char* tool : {"/usr/sbin/avahi-daemon", "/usr/bin/avahi-browse",
                           "/usr/bin/dbus-daemon", "/usr/sbin/ip", "/usr/bin/unshare"}) {
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  if (std::system("unshare -n true 2>/dev/null") != 0)
    GTEST_SKIP() << "no network namespace can be made here (needs CAP_SYS_ADMIN)";
  if (std::system("unshare -n ip link add probe0 type veth peer name probe1 2>/dev/null") != 0)
    GTEST_SKIP() << "no virtual Ethernet pair can be made in a network namespace here";

  TempDir work;
  write_text_file(work / "fake-python", "#!/bin/sh\necho 3.0\n");
  fs::permissions(work / "fake-python", fs::perms::owner_all);
  const std::string script = std::string(OSTREL_SOURCE_DIR) + "/tests/wyoming/mdns_namespace.sh";
  const std::string found = run("timeout 60 unshare -n " + script + " '" + work.path().string() +
                                "' '" + OSTREL_SERVER_BIN + "' 10355 2>&1");
  // A resolved entry: "=;interface;IPv4;name;type;domain;host;address;port;txt".
  EXPECT_THAT(found, HasSubstr(";_wyoming._tcp;local;"));
  EXPECT_THAT(found, HasSubstr(";10.77.0.1;10355;")) << found;
  const std::string log = read_text_file(work / "server.log");
  EXPECT_THAT(log, HasSubstr("Wyoming service announced over mDNS as _wyoming._tcp")) << log;
}

}  // namespace
}  // namespace ostrel::testing
