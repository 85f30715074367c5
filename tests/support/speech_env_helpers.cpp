#include "support/speech_env_helpers.h"

#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "python_env/venv.h"
#include "support/host_process_helpers.h"

namespace ostrel::testing {

namespace fs = std::filesystem;

void prepare_speaking_environment(const fs::path& data_dir) {
  const fs::path venv = data_dir / "python-env";
  fs::create_directories(data_dir / "python-cache");
  const std::string create =
      "/usr/bin/python3.11 -m venv --without-pip --system-site-packages '" + venv.string() + "'";
  // A failed ASSERT here only returns from this helper; callers see it through HasFatalFailure.
  ASSERT_EQ(std::system(create.c_str()), 0) << create;
  const fs::path site = venv / "lib" / "python3.11" / "site-packages";
  const fs::path model = fs::path(OSTREL_TEST_FIXTURES) / "standin_model";
  fs::copy(model / "kokoro", site / "kokoro", fs::copy_options::recursive);
  fs::copy(model / "torch", site / "torch", fs::copy_options::recursive);
  write_text_file(data_dir / "python-cache" / "requirements.sha256",
                  hash_requirements(pinned_requirements()));
}

std::unique_ptr<HostProcess> start_speaking_server(
    const fs::path& data_home, std::uint16_t port, SpeakingDefaults defaults,
    std::map<std::string, std::optional<std::string>> extra_env) {
  std::map<std::string, std::optional<std::string>> env = {
      {"OSTREL_PYTHON_BIN", "/usr/bin/python3.11"},
      {"PYTHONHOME", std::nullopt},
      {"PYTHONPATH", std::nullopt}};
  // std::map::merge moves only keys that env lacks, so extra_env cannot replace these three
  // entries.
  env.merge(extra_env);
  auto host = std::make_unique<HostProcess>(HostOptions{.data_home = data_home, .env = env});
  const HostReply set = host->call("set_settings", {{"settings",
                                                     {{"default_voice", defaults.voice},
                                                      {"default_speed", defaults.speed},
                                                      {"port", port},
                                                      {"delete_files_on_remove", true}}}});
  EXPECT_TRUE(set.ok) << set.describe();
  // The mark is taken before the command, so an earlier Running line cannot satisfy the wait.
  const std::size_t from = host->mark();
  host->send_command("start_server");
  EXPECT_TRUE(host->wait_line(
      [](const nlohmann::json& line) {
        return line.value("event", "") == "state-changed" &&
               line["payload"]["server_status"] == "Running";
      },
      std::chrono::seconds(180), from))
      << host->stderr_text();
  return host;
}

}  // namespace ostrel::testing
