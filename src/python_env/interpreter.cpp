/*
 * Locates Python interpreters and checks them. check_python_version runs a candidate with the
 * one-line version program and compares its trimmed output to the linked libpython's major.minor.
 * find_python_binary walks an unpacked tree with an explicit stack. The PATH lookups split PATH on
 * colons and keep only regular executable files. run_cmd turns a launch failure or a failing exit
 * into a Status that carries the caller's description.
 */
#include "python_env/interpreter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "python_env/layout.h"
#include "support/text_format.h"
#include "support/utf8.h"

namespace ostrel {

namespace fs = std::filesystem;

Status check_python_version(const fs::path& python) {
  ProcessCommand command{.program = python, .args = {"-c", kVersionProgram}};
  auto run = run_process_captured(command);
  if (!run) return fail("Failed to check python version", run.error());
  if (!run->status.success()) {
    return fail("Python version check failed with status " + describe_exit_status(run->status));
  }
  // The output is decoded lossily and then trimmed, so "3.11" followed by a line feed still
  // matches "3.11"; any other text, such as "3.12", fails with the found version in the message.
  const std::string output = lossy_utf8(run->output);
  const std::string_view version = trim_unicode_whitespace(output);
  if (version == python_env::kRequiredVersion) return {};
  return fail("Python " + std::string(python_env::kRequiredVersion) + " required, found " +
              std::string(version) + " at " + quoted_path(python));
}

std::optional<fs::path> find_python_binary(const fs::path& root) {
  // Directories already queued, by device and inode: a link cycle ends here.
  std::set<std::pair<dev_t, ino_t>> seen;
  auto first_visit = [&](const fs::path& dir) {
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0) return true;  // listing it will fail and skip it
    return seen.emplace(info.st_dev, info.st_ino).second;
  };

  std::vector<fs::path> stack{root};
  // The root is recorded before the loop, so a link inside the tree that points back to the root
  // is never queued again.
  first_visit(root);
  while (!stack.empty()) {
    // Popping from the back makes the search depth-first: the subdirectory pushed last is listed
    // next.
    const fs::path dir = std::move(stack.back());
    stack.pop_back();
    std::error_code error;
    fs::directory_iterator it(dir, error);
    // An unreadable directory is skipped, and an error partway through a listing abandons only the
    // rest of that directory, not the whole search.
    if (error) continue;
    for (; it != fs::directory_iterator(); it.increment(error)) {
      if (error) break;
      const fs::path path = it->path();
      std::error_code type_error;
      // is_directory follows links, so a link to a directory is queued; when the status cannot be
      // read it reports false and the entry is judged by its name.
      if (fs::is_directory(path, type_error)) {
        if (first_visit(path)) stack.push_back(path);
        continue;
      }
      const auto name = path.filename();
      // Only the file name is compared, so a match among a directory's own entries wins before any
      // of its subdirectories is searched.
      if (name == "python3" || name == "python") return path;
    }
  }
  return std::nullopt;
}

Status run_cmd(const ProcessCommand& command, const std::string& description) {
  auto status = run_process(command);
  if (!status) return fail("Failed to run " + description, status.error());
  if (!status->success()) {
    return fail(description + " failed with status " + describe_exit_status(*status));
  }
  return {};
}

std::optional<fs::path> find_on_search_path(const std::string& name) {
  auto found = find_all_on_search_path(name);
  if (found.empty()) return std::nullopt;
  return found.front();
}

std::vector<fs::path> find_all_on_search_path(const std::string& name) {
  std::vector<fs::path> found;
  const char* path_env = std::getenv("PATH");
  if (path_env == nullptr) return found;
  std::string_view rest(path_env);
  for (;;) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // An empty PATH entry, as in "/usr/bin::/bin" or from a leading or trailing colon, stands for
    // the current directory.
    const fs::path candidate = fs::path(dir.empty() ? "." : std::string(dir)) / name;
    struct stat info {};
    // A directory or other non-regular entry named python3 is skipped, as is a file this process
    // may not execute.
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      found.push_back(candidate);
    }
    // The last segment has no colon after it, so the loop ends only after that segment has been
    // checked.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return found;
}

}  // namespace ostrel
