#include "python_env/venv.h"

#include <fstream>
#include <sstream>

#include "python_env/blocking_job.h"
#include "python_env/embedded_texts.h"
#include "python_env/interpreter.h"
#include "python_env/layout.h"
#include "support/console.h"
#include "support/file_write.h"
#include "support/process.h"
#include "support/sha256.h"
#include "support/system_error.h"
#include "support/temp_file.h"
#include "support/text_format.h"
#include "support/utf8.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

bool exists_followed(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::status(path, error));
}

Result<fs::path> create_venv(const fs::path& venv_dir, const RuntimeInfo& runtime) {
  console_line("🐍 Creating virtual environment at " + quoted_path(venv_dir));
  ProcessCommand command{.program = runtime.python,
                         .args = {"-m", "venv", venv_dir.native()},
                         .env_remove = {"PYTHONHOME", "PYTHONPATH"}};
  if (runtime.managed && runtime.home) {
    command.env_set.emplace_back("PYTHONHOME", runtime.home->native());
  }
  auto status = run_process(command);
  if (!status) return fail("Failed to spawn venv creation", status.error());
  if (!status->success()) {
    return fail("Venv creation failed with status " + describe_exit_status(*status));
  }
  fs::path python = venv_dir / "bin" / "python";
  if (!exists_followed(python)) return fail("Venv python not found after creation");
  return python;
}

ProcessCommand pip_command(const fs::path& venv_python, const fs::path& cache_dir,
                           std::vector<std::string> args) {
  return ProcessCommand{.program = venv_python,
                        .args = std::move(args),
                        .env_remove = {"PYTHONHOME", "PYTHONPATH"},
                        .env_set = {{"PIP_CACHE_DIR", cache_dir.native()},
                                    {"PIP_NO_INPUT", "1"},
                                    {"PIP_DISABLE_PIP_VERSION_CHECK", "1"},
                                    {"PYTHONUTF8", "1"}}};
}

Status install_requirements(const fs::path& cache_dir, const fs::path& venv_python,
                            const std::string& requirements, const std::string& digest) {
  std::error_code error;
  fs::create_directories(cache_dir, error);
  if (error) return fail("Create cache dir failed", os_error_text(error));

  auto temp = TempFile::create_in(cache_dir);
  if (!temp) return fail("Create temp requirements failed", temp.error());
  auto written = write_all(temp->fd(), requirements.data(), requirements.size());
  if (written) written = temp->close();
  if (!written) {
    return fail("Write requirements temp failed",
                quoted_path(temp->path()) + ": " + written.error());
  }

  if (auto upgraded = run_cmd(pip_command(venv_python, cache_dir,
                                          {"-m", "pip", "install", "--upgrade", "pip", "wheel"}),
                              "pip upgrade");
      !upgraded) {
    return upgraded;
  }
  if (auto installed = run_cmd(pip_command(venv_python, cache_dir,
                                           {"-m", "pip", "install", "--no-warn-script-location",
                                            "-r", temp->path().native()}),
                               "pip install requirements");
      !installed) {
    return installed;
  }
  if (auto marked = write_file(cache_dir / python_env::kMarkerFileName, digest); !marked) {
    return fail("Write marker failed", marked.error());
  }
  return {};
}

}  // namespace

std::string_view pinned_requirements() { return embedded_py::get("requirements.txt"); }

std::string hash_requirements(std::string_view text) { return sha256_hex(text); }

boost::asio::awaitable<Result<fs::path>> ensure_venv(boost::asio::thread_pool& pool,
                                                     fs::path venv_dir, RuntimeInfo runtime) {
  fs::path python = venv_dir / "bin" / "python";
  if (exists_followed(python)) co_return python;
  auto job = [venv_dir, runtime] { return create_venv(venv_dir, runtime); };
  co_return co_await run_blocking_job<fs::path>(pool, std::move(job), "Venv creation task failed");
}

boost::asio::awaitable<Status> ensure_requirements(boost::asio::thread_pool& pool,
                                                   fs::path cache_dir, fs::path venv_python,
                                                   std::string requirements) {
  std::string digest = hash_requirements(requirements);
  {
    std::ifstream marker(cache_dir / python_env::kMarkerFileName, std::ios::binary);
    std::ostringstream content;
    if (marker && (content << marker.rdbuf())) {
      const std::string text = content.str();
      if (is_valid_utf8(text) && trim_unicode_whitespace(text) == digest) co_return Status{};
    }
  }
  auto job = [cache_dir, venv_python, requirements = std::move(requirements),
              digest = std::move(digest)] {
    return install_requirements(cache_dir, venv_python, requirements, digest);
  };
  co_return co_await run_blocking_job<void>(pool, std::move(job),
                                            "Requirements install task failed");
}

}  // namespace ostrel
