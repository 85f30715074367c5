#include "support/speech_env_helpers.h"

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
  ASSERT_EQ(std::system(create.c_str()), 0) << create;
  const fs::path site = venv / "lib" / "python3.11" / "site-packages";
  const fs::path model = fs::path(OSTREL_TEST_FIXTURES) / "standin_model";
  fs::copy(model / "kokoro", site / "kokoro", fs::copy_options::recursive);
  fs::copy(model / "torch", site / "torch", fs::copy_options::recursive);
  write_text_file(data_dir / "python-cache" / "requirements.sha256",
                  hash_requirements(pinned_requirements()));
}

}  // namespace ostrel::testing
