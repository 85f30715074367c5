// Shared pieces of the Python environment tests: temporary directories,
// environment and working-directory changes that undo themselves, scripts that
// answer like interpreters, console capture, archives made with GNU tar and
// zstd, and a real HTTP server on loopback.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/app.h"
#include "host/recording_platform.h"
#include "python_env/layout.h"
#include "support/console.h"
#include "support/text_format.h"

extern char** environ;

namespace ostrel::envtest {

namespace fs = std::filesystem;

inline const std::string kRequired(python_env::kRequiredVersion);
inline const fs::path kFixtures = fs::path(OSTREL_TEST_FIXTURES) / "python_env";
inline const fs::path kSystemPython = "/usr/bin/python3";

// A path as console lines show it.
inline std::string quoted_path_text(const fs::path& path) { return ostrel::quoted_path(path); }

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "ostrel-pyenv-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Resolved, so that paths the code prints match the ones the test forms.
    path_ = fs::canonical(pattern);
  }
  ~TempDir() {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(path_, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (it->is_directory(error) && !it->is_symlink(error)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
      }
    }
    fs::remove_all(path_, error);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& rest) const { return path_ / rest; }

 private:
  fs::path path_;
};

// Sets and removes environment variables; the old values come back at the end.
class ScopedEnv {
 public:
  ScopedEnv& set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
    return *this;
  }
  ScopedEnv& unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
    return *this;
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  void remember(const std::string& name) {
    if (saved_.contains(name)) return;
    const char* value = std::getenv(name.c_str());
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// The variables that steer discovery and that the bootstrap sets, cleared so
// that the developer's own environment plays no part.
inline void isolate_python_variables(ScopedEnv& env) {
  for (const char* name :
       {"OSTREL_PYTHON_BIN", "OSTREL_PYTHON_RUNTIME_URL", "VIRTUAL_ENV", "PYTHONHOME", "PYTHONPATH",
        "PIP_CACHE_DIR", "PYTHONDONTWRITEBYTECODE", "PIP_INDEX_URL", "PIP_EXTRA_INDEX_URL",
        "PIP_FIND_LINKS", "PIP_NO_INDEX", "PIP_CONFIG_FILE", "http_proxy", "https_proxy",
        "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy", "OSTREL_DEV_TREE"}) {
    env.unset(name);
  }
}

class ScopedCwd {
 public:
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() {
    std::error_code error;
    fs::current_path(old_, error);
  }

 private:
  fs::path old_;
};

inline void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline fs::path write_script(const fs::path& path, const std::string& body) {
  write_text(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return path;
}

// How a fake interpreter answers the version program.
enum class Answer { Required, Old, Nothing, Fails, Killed };

inline std::string version_reply(Answer answer) {
  switch (answer) {
    case Answer::Required: return "echo " + kRequired + "\n";
    case Answer::Old: return "echo 3.9\n";
    case Answer::Nothing: return ":\n";
    case Answer::Fails: return "echo 'Traceback' >&2\nexit 3\n";
    case Answer::Killed: return "kill -9 $$\n";
  }
  return "";
}

// A script that answers "-c <program>" like an interpreter of the chosen
// version and "-m venv DIR" by making DIR/bin/python, a fake environment
// interpreter that logs every pip call to DIR/pip.log. Each venv creation
// appends PYTHONHOME (or "unset") to <script>.venv-log.
inline fs::path fake_python(const fs::path& path, Answer answer = Answer::Required) {
  const std::string venv_log = path.string() + ".venv-log";
  return write_script(
      path,
      "if [ \"$1\" = \"-c\" ]; then\n" + version_reply(answer) +
          "exit 0\nfi\n"
          "if [ \"$1\" = \"-m\" ] && [ \"$2\" = \"venv\" ]; then\n"
          "  echo \"${PYTHONHOME-unset}\" >> '" +
          venv_log +
          "'\n"
          "  /bin/mkdir -p \"$3/bin\"\n"
          "  printf '#!/bin/sh\\necho \"$*\" >> \"%s/pip.log\"\\n' \"$3\" > \"$3/bin/python\"\n"
          "  /bin/chmod +x \"$3/bin/python\"\n"
          "  exit 0\nfi\nexit 0\n");
}

// Everything written to the console while it lives, including the output of
// child processes that share the console.
class ConsoleCapture {
 public:
  ConsoleCapture() : file_(std::tmpfile()) { set_console_stream(file_); }
  ~ConsoleCapture() {
    set_console_stream(nullptr);
    std::fclose(file_);
  }
  std::string text() const {
    std::fflush(file_);
    std::string out;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
      const ssize_t got = ::pread(::fileno(file_), buffer, sizeof buffer, offset);
      if (got <= 0) break;
      out.append(buffer, static_cast<std::size_t>(got));
      offset += got;
    }
    return out;
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  bool has_line(const std::string& line) const {
    for (const auto& l : lines()) {
      if (l == line) return true;
    }
    return false;
  }
  bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }

 private:
  std::FILE* file_;
};

inline App make_app(const fs::path& data_dir, const fs::path& resources_dir) {
  return App(
      std::make_shared<RecordingPlatform>([](const PlatformRecord&) {}, data_dir, resources_dir));
}

// Runs a coroutine on the application's runtime and waits for its result.
template <typename T>
T run_on(App& app, boost::asio::awaitable<T> work) {
  return boost::asio::co_spawn(app.runtime(), std::move(work), boost::asio::use_future).get();
}

inline int run_shell(const std::string& command) { return std::system(command.c_str()); }

inline std::string shell_quote(const fs::path& path) {
  std::string out = "'";
  for (char c : path.string()) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// GNU tar over `root`'s entries `members`, gzip or zstd by the name's ending.
inline fs::path make_archive(const fs::path& out, const fs::path& root,
                             const std::vector<std::string>& members) {
  fs::create_directories(out.parent_path());
  std::string list;
  for (const auto& member : members) list += " " + shell_quote(member);
  const std::string name = out.filename().string();
  std::string compressor = name.ends_with(".zst") ? "/usr/bin/zstd -q -c" : "/bin/gzip -c";
  const int status = run_shell("/usr/bin/tar -C " + shell_quote(root) + " -cf -" + list + " | " +
                               compressor + " > " + shell_quote(out));
  if (status != 0) throw std::runtime_error("making archive failed");
  return out;
}

// An archive holding <top>/bin/python3, a fake interpreter of the given answer.
inline fs::path make_runtime_archive(const fs::path& out, const std::string& top = "python",
                                     Answer answer = Answer::Required) {
  TempDir tree;
  fake_python(tree / top / "bin" / "python3", answer);
  write_text(tree / top / "lib" / "marker.txt", "runtime " + top + "\n");
  return make_archive(out, tree.path(), {top});
}

// An archive with entries listed as JSON (see make_tar.py), gzip-compressed.
inline fs::path make_crafted_archive(const fs::path& out_tar_gz, const std::string& entries_json) {
  const fs::path tar = out_tar_gz.string() + ".tar";
  const int status =
      run_shell(kSystemPython.string() + " " + shell_quote(kFixtures / "make_tar.py") + " " +
                shell_quote(tar) + " " + shell_quote(entries_json) + " && /bin/gzip -c " +
                shell_quote(tar) + " > " + shell_quote(out_tar_gz) + " && rm " + shell_quote(tar));
  if (status != 0) throw std::runtime_error("making crafted archive failed");
  return out_tar_gz;
}

// A Python runtime that works when moved: Debian's interpreter and standard
// library in the python-build-standalone layout (python/bin/python3,
// python/lib/python3.X), packed with zstd.
inline fs::path make_relocatable_runtime_archive(const fs::path& out) {
  fs::create_directories(out.parent_path());
  const std::string lib = "usr/lib/python" + kRequired;
  const std::string bin = "usr/bin/python" + kRequired;
  const int status = run_shell(
      "/usr/bin/tar -C / -cf - --exclude=__pycache__ --exclude=dist-packages"
      " --exclude=" +
      lib + "/test --exclude=" + lib + "/idlelib --exclude=" + lib +
      "/tkinter"
      " --exclude=" +
      lib + "/lib2to3 --exclude=" + lib +
      "/pydoc_data"
      " --exclude='" +
      lib +
      "/config-*'"
      " --transform 's,^" +
      lib + ",python/lib/python" + kRequired + ",;s,^" + bin + ",python/bin/python3,' " + lib +
      " " + bin + " | /usr/bin/zstd -q -1 -c > " + shell_quote(out));
  if (status != 0) throw std::runtime_error("making relocatable runtime failed");
  return out;
}

// A minimal wheel NAME-VERSION in `dir`, built by the test itself, with
// `padding` bytes of random data in it.
inline void make_wheel(const fs::path& dir, const std::string& name, const std::string& version,
                       std::size_t padding = 0) {
  fs::create_directories(dir);
  const int status =
      run_shell(kSystemPython.string() + " " + shell_quote(kFixtures / "make_wheel.py") + " " +
                name + " " + version + " " + shell_quote(dir) + " " + std::to_string(padding));
  if (status != 0) throw std::runtime_error("making wheel failed");
}

// A loopback port that nothing listens on.
inline int refused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The directory served by a real HTTP server on 127.0.0.1 for the test's
// lifetime (or, with `exit_after`, until it has served a path ending in it).
class LocalHttpServer {
 public:
  explicit LocalHttpServer(const fs::path& root, int port = 0, const std::string& exit_after = "") {
    const fs::path port_file = state_ / "port";
    std::vector<std::string> args = {kSystemPython.string(), (kFixtures / "serve_dir.py").string(),
                                     root.string(), port_file.string(), std::to_string(port)};
    if (!exit_after.empty()) args.push_back(exit_after);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start the HTTP server");
    }
    for (int i = 0; i < 1000 && !fs::exists(port_file); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    port_ = std::stoi(read_text(port_file));
  }
  ~LocalHttpServer() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
  }
  int port() const { return port_; }

 private:
  TempDir state_;
  pid_t pid_ = -1;
  int port_ = 0;
};

inline std::vector<std::string> list_names(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(dir, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace ostrel::envtest
