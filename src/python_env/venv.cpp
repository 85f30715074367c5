/*
 * Creates the virtual environment from a chosen runtime and installs the speech packages into it
 * with pip. ensure_venv creates the environment only when bin/python is missing.
 * environment_identity gives it an id, which ensure_requirements writes into a marker file beside
 * the requirements' digest, so pip runs again only when the text or the environment changed. Venv
 * creation and both pip runs go to the thread pool, and a failed pip run leaves its last lines in
 * the setup-failure slot.
 */
#include "python_env/venv.h"

#include <algorithm>
#include <deque>
#include <fstream>
#include <sstream>

#include "python_env/blocking_job.h"
#include "python_env/embedded_texts.h"
#include "python_env/interpreter.h"
#include "python_env/layout.h"
#include "python_env/machine.h"
#include "python_env/pip_progress.h"
#include "python_env/setup_failure.h"
#include "support/console.h"
#include "support/file_write.h"
#include "support/process.h"
#include "support/sha256.h"
#include "support/system_error.h"
#include "support/temp_file.h"
#include "support/text_format.h"
#include "support/utf8.h"
#include "support/uuid.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// Follows links, so a venv interpreter that is a dangling symbolic link counts as absent.
bool exists_followed(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::status(path, error));
}

Result<fs::path> create_venv(const fs::path& venv_dir, const RuntimeInfo& runtime) {
  console_line("🐍 Creating virtual environment at " + quoted_path(venv_dir));
  // PYTHONHOME and PYTHONPATH are dropped so the caller's environment cannot redirect the
  // interpreter. A managed runtime gets PYTHONHOME set to its own root instead.
  ProcessCommand command{.program = runtime.python,
                         .args = {"-m", "venv", venv_dir.native()},
                         .env_remove = {"PYTHONHOME", "PYTHONPATH"}};
  if (runtime.managed && runtime.home) {
    command.env_set.emplace_back("PYTHONHOME", runtime.home->native());
  }
  auto status = run_process(command);
  // A spawn failure and a non-zero exit give different messages. Success still requires bin/python
  // to exist afterwards.
  if (!status) return fail("Failed to spawn venv creation", status.error());
  if (!status->success()) {
    return fail("Venv creation failed with status " + describe_exit_status(*status));
  }
  fs::path python = venv_dir / "bin" / "python";
  if (!exists_followed(python)) return fail("Venv python not found after creation");
  return python;
}

// pip runs without prompting, without its version check, with UTF-8 output and with its cache
// under cache_dir.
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

// The last lines pip printed, kept for the window's engine banner and the log.
class OutputTail {
 public:
  // Keeps at most kLines lines by dropping the oldest; text() joins them with line feeds and adds
  // no final one.
  void add(std::string_view line) {
    lines_.emplace_back(line);
    if (lines_.size() > kLines) lines_.pop_front();
  }
  std::string text() const {
    std::string out;
    for (const auto& line : lines_) out += (out.empty() ? "" : "\n") + line;
    return out;
  }

 private:
  static constexpr std::size_t kLines = 20;
  std::deque<std::string> lines_;
};

// Runs one pip command: its lines go to the console as before and through the
// progress parser; a failure leaves pip's last lines as the failure details.
Status run_pip(const ProcessCommand& command, const std::string& description,
               const ProgressSink& progress, std::optional<std::pair<int, int>>* pip_version) {
  PipProgressParser parser;
  OutputTail tail;
  auto status = run_process_lines(command, [&](std::string_view line) {
    console_line(line);
    tail.add(line);
    // Only the first line that yields a version is kept; later lines do not overwrite it.
    if (pip_version != nullptr && !*pip_version) *pip_version = pip_version_from_upgrade(line);
    if (progress) {
      if (auto report = parser.feed(line)) progress(*report);
    }
  });
  // Only a finished run with a failing status records the tail; a spawn failure leaves the
  // previous details. The "<description> failed" prefix is what advise_setup_failure matches for
  // pip errors.
  if (!status) return fail("Failed to run " + description, status.error());
  if (!status->success()) {
    set_setup_failure_details(tail.text());
    return fail(description + " failed with status " + describe_exit_status(*status));
  }
  return {};
}

Status install_requirements(const fs::path& cache_dir, const fs::path& venv_python,
                            const std::string& requirements, const std::string& marker_text,
                            const ProgressSink& progress) {
  std::error_code error;
  fs::create_directories(cache_dir, error);
  if (error) return fail("Create cache dir failed", os_error_text(error));

  // pip's -r reads a file, so the requirements go to a temporary file in the cache directory,
  // closed before pip reads it.
  auto temp = TempFile::create_in(cache_dir);
  if (!temp) return fail("Create temp requirements failed", temp.error());
  auto written = write_all(temp->fd(), requirements.data(), requirements.size());
  if (written) written = temp->close();
  if (!written) {
    return fail("Write requirements temp failed",
                quoted_path(temp->path()) + ": " + written.error());
  }

  std::optional<std::pair<int, int>> pip_version;
  // Upgrading pip and wheel first also reveals pip's version, which chooses the install's
  // --progress-bar value below.
  if (auto upgraded = run_pip(pip_command(venv_python, cache_dir,
                                          {"-m", "pip", "install", "--upgrade", "pip", "wheel"}),
                              "pip upgrade", progress, &pip_version);
      !upgraded) {
    return upgraded;
  }
  // pip's raw progress lines carry the bytes of each file; older pip only
  // names the files, and its drawn bar is noise in a log.
  const bool raw = pip_version && pip_has_raw_progress(*pip_version);
  if (auto installed =
          run_pip(pip_command(venv_python, cache_dir,
                              {"-m", "pip", "install", "--no-warn-script-location",
                               "--progress-bar", raw ? "raw" : "off", "-r", temp->path().native()}),
                  "pip install requirements", progress, nullptr);
      !installed) {
    return installed;
  }
  // The marker is written last, so a failure at any earlier step leaves no marker and the next
  // start installs again.
  if (auto marked = write_file(cache_dir / python_env::kMarkerFileName, marker_text); !marked) {
    return fail("Write marker failed", marked.error());
  }
  return {};
}

}  // namespace

std::string_view pinned_requirements() { return embedded_py::get("requirements.txt"); }

// TorchBuild::Unchanged leaves the switch and gets the pinned list.
std::string_view locked_requirements(TorchBuild build) {
  switch (build) {
    case TorchBuild::Cpu: return embedded_py::get("linux-cpu.txt");
    case TorchBuild::Cuda: return embedded_py::get("linux-cuda.txt");
    case TorchBuild::Unchanged: break;
  }
  return pinned_requirements();
}

std::string hash_requirements(std::string_view text) { return sha256_hex(text); }

Result<std::string> environment_identity(const fs::path& venv_dir) {
  const fs::path file = venv_dir / "ostrel-env-id";
  {
    std::ifstream in(file, std::ios::binary);
    std::string id;
    // Only the first line counts. It is kept when it is valid UTF-8 and, once trimmed, non-empty
    // and at most 64 bytes. Otherwise, as with a file of spaces or no file, a fresh UUID is
    // written over it.
    if (in && std::getline(in, id) && is_valid_utf8(id)) {
      std::string trimmed(trim_unicode_whitespace(id));
      if (!trimmed.empty() && trimmed.size() <= 64) return trimmed;
    }
  }
  std::string id = random_uuid_v4();
  if (auto written = write_file(file, id); !written) {
    return fail("Write environment id failed", written.error());
  }
  return id;
}

boost::asio::awaitable<Result<fs::path>> ensure_venv(boost::asio::thread_pool& pool,
                                                     fs::path venv_dir, RuntimeInfo runtime) {
  fs::path python = venv_dir / "bin" / "python";
  // An existing interpreter is returned without checking that it runs.
  if (exists_followed(python)) co_return python;
  auto job = [venv_dir, runtime] { return create_venv(venv_dir, runtime); };
  co_return co_await run_blocking_job<fs::path>(pool, std::move(job), "Venv creation task failed");
}

boost::asio::awaitable<Status> ensure_requirements(boost::asio::thread_pool& pool,
                                                   fs::path cache_dir, fs::path venv_python,
                                                   std::string requirements,
                                                   InstallOptions options) {
  std::string marker_text = hash_requirements(requirements);
  if (!options.environment_id.empty()) marker_text += " " + options.environment_id;
  {
    std::ifstream marker(cache_dir / python_env::kMarkerFileName, std::ios::binary);
    std::ostringstream content;
    // The whole file is read and trimmed. A match with marker_text or with any also_accepted entry
    // skips both pip and the space check.
    if (marker && (content << marker.rdbuf())) {
      const std::string text = content.str();
      const std::string_view found = trim_unicode_whitespace(text);
      if (is_valid_utf8(text) &&
          (found == marker_text ||
           std::find(options.also_accepted.begin(), options.also_accepted.end(), found) !=
               options.also_accepted.end())) {
        co_return Status{};
      }
    }
  }
  if (options.space_needed > 0) {
    if (auto room = check_free_space(cache_dir, options.space_needed, "the speech packages");
        !room) {
      co_return room;
    }
  }
  // The job takes ownership of the strings and the progress sink, since the coroutine stays
  // suspended while the pool runs it.
  auto job = [cache_dir, venv_python, requirements = std::move(requirements),
              marker_text = std::move(marker_text), progress = std::move(options.progress)] {
    return install_requirements(cache_dir, venv_python, requirements, marker_text, progress);
  };
  co_return co_await run_blocking_job<void>(pool, std::move(job),
                                            "Requirements install task failed");
}

}  // namespace ostrel
