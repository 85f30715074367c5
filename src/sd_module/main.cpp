// sd_ostrel: a speech-dispatcher output module that speaks with Ostrel's
// voices through Ostrel's local HTTP server. speech-dispatcher starts it with
// the path of its configuration file (ostrel.conf) and talks to it on
// standard input and output.
#include <csignal>
#include <cstdio>
#include <string>

#include "sd_module/module_config.h"
#include "sd_module/module_loop.h"
#include "support/file_read.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  ostrel::sd::ConfigOptions options;
  if (argc >= 2) {
    auto text = ostrel::read_regular_file(argv[1], 1024 * 1024);
    auto parsed = text ? ostrel::sd::parse_module_config(*text)
                       : ostrel::Result<ostrel::sd::ConfigOptions>(std::unexpected(text.error()));
    if (parsed) {
      options = *parsed;
    } else {
      std::fprintf(stderr, "sd_ostrel: Cannot use the configuration file %s: %s\n", argv[1],
                   parsed.error().c_str());
    }
  }
  return ostrel::sd::run_module(0, 1, options);
}
