#include "shell/single_instance.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "core/directories.h"
#include "support/console.h"

namespace ostrel::shell {

namespace {

std::filesystem::path lock_path() { return resolve_app_runtime_dir() / "instance.lock"; }
std::filesystem::path socket_path() { return resolve_app_runtime_dir() / "instance.sock"; }

constexpr char kShowRequest[] = "show\n";

}  // namespace

struct SingleInstance::State {
  int lock_fd = -1;
  GSocketService* service = nullptr;
  std::function<void()> on_second_launch;
};

std::unique_ptr<SingleInstance> SingleInstance::acquire(Role& role) {
  role = Role::Primary;
  const auto dir = resolve_app_runtime_dir();
  ::mkdir(dir.c_str(), 0700);
  // In a shared /tmp another user could have put something there first.
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
    return nullptr;  // no guard possible; run as the only instance
  }
  const int fd = ::open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return nullptr;  // no guard possible; run as the only instance
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    role = Role::Secondary;
    return nullptr;
  }
  std::unique_ptr<SingleInstance> instance(new SingleInstance());
  instance->state_ = std::make_unique<State>();
  instance->state_->lock_fd = fd;
  return instance;
}

SingleInstance::~SingleInstance() {
  if (!state_) return;
  if (state_->service) {
    g_socket_service_stop(state_->service);
    g_object_unref(state_->service);
  }
  if (state_->lock_fd >= 0) ::close(state_->lock_fd);
}

bool SingleInstance::notify_running_instance() {
  const auto path = socket_path();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof(address.sun_path)) return false;
  std::strcpy(address.sun_path, path.c_str());
  // The running instance may be between taking the lock and listening.
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
      // The connection itself is the request (the running instance may
      // close it before these bytes arrive); the line only names it.
      (void)::send(fd, kShowRequest, sizeof(kShowRequest) - 1, MSG_NOSIGNAL);
      ::close(fd);
      return true;
    }
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

namespace {

gboolean on_incoming(GSocketService*, GSocketConnection*, GObject*, gpointer data) {
  // Any connection is a second launch; its arguments and directory are not used.
  auto* callback = static_cast<std::function<void()>*>(data);
  (*callback)();
  return FALSE;
}

}  // namespace

void SingleInstance::listen(std::function<void()> on_second_launch) {
  state_->on_second_launch = std::move(on_second_launch);
  const auto path = socket_path();
  ::unlink(path.c_str());  // left over from an instance that died; we hold the lock
  GSocketAddress* address = g_unix_socket_address_new(path.c_str());
  GError* error = nullptr;
  state_->service = g_socket_service_new();
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(state_->service), address,
                                     G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr,
                                     nullptr, &error)) {
    console_line(std::string("Single-instance socket unavailable: ") + error->message);
    g_error_free(error);
  }
  g_object_unref(address);
  g_signal_connect(state_->service, "incoming", G_CALLBACK(on_incoming),
                   &state_->on_second_launch);
  g_socket_service_start(state_->service);
}

}  // namespace ostrel::shell
