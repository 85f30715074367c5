/*
 * One Context behind a shared_ptr holds every shared part, so copies of App share it. Weak holds
 * only a weak_ptr, which lock() turns back into an App. The logger and tray items are swapped
 * atomically as whole shared_ptrs, so a reader on any thread sees either the old object or the new
 * one. Three thread pools run the work. shutdown joins them in order and then flushes the logger.
 */
#include "core/app.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "core/logger.h"

namespace ostrel {

namespace {
// hardware_concurrency may report 0 when it cannot tell, and this floor still gives at least two
// runtime threads.
unsigned runtime_threads() { return std::max(2u, std::thread::hardware_concurrency()); }
// Blocking jobs wait on processes, the network and the interpreter lock; a
// generous pool keeps a slow download from starving a generation.
constexpr unsigned kBlockingThreads = 16;
}  // namespace

struct App::Context {
  explicit Context(std::shared_ptr<Platform> p) : platform(std::move(p)) {}

  std::shared_ptr<Platform> platform;
  AppStateManager state;
  ServerHandleManager server_handle;
  ServerHandleManager wyoming_handle;
  std::atomic<std::shared_ptr<LoggerManager>> logger;
  std::atomic<std::shared_ptr<const TrayMenuItems>> tray_items;
  // Because the pools are declared last, they are destroyed first: their destructors stop and join
  // their threads while state, handles, logger and platform still exist.
  boost::asio::thread_pool runtime{runtime_threads()};
  boost::asio::thread_pool blocking{kBlockingThreads};
  boost::asio::thread_pool python_worker{1};
};

App::Weak App::weak() const {
  Weak weak;
  weak.context_ = context_;
  return weak;
}

// Fails once the last App copy holding the Context is gone.
std::optional<App> App::Weak::lock() const {
  if (auto context = context_.lock()) return App(std::move(context));
  return std::nullopt;
}

App::App(std::shared_ptr<Platform> platform)
    : context_(std::make_shared<Context>(std::move(platform))) {}

Platform& App::platform() const { return *context_->platform; }

Result<std::filesystem::path> App::app_data_dir() const {
  return context_->platform->app_data_dir();
}

std::filesystem::path App::resources_dir() const { return context_->platform->resources_dir(); }

void App::emit(const std::string& event, const nlohmann::ordered_json& payload) const {
  context_->platform->emit(event, payload);
}

void App::emit_json(const std::string& event, std::string_view payload) const {
  context_->platform->emit_json(event, payload);
}

AppStateManager& App::state() const { return context_->state; }

ServerHandleManager& App::server_handle() const { return context_->server_handle; }

ServerHandleManager& App::wyoming_handle() const { return context_->wyoming_handle; }

std::shared_ptr<LoggerManager> App::logger() const { return context_->logger.load(); }

void App::register_logger(std::shared_ptr<LoggerManager> logger) const {
  context_->logger.store(std::move(logger));
}

std::shared_ptr<const TrayMenuItems> App::tray_items() const { return context_->tray_items.load(); }

// Each call replaces the whole set, and readers that loaded the earlier snapshot keep using it.
void App::register_tray_items(TrayMenuItems items) const {
  context_->tray_items.store(std::make_shared<const TrayMenuItems>(std::move(items)));
}

boost::asio::thread_pool& App::runtime() const { return context_->runtime; }

boost::asio::thread_pool& App::blocking_pool() const { return context_->blocking; }

boost::asio::thread_pool& App::python_worker() const { return context_->python_worker; }

// The pools are joined one at a time, runtime, then blocking, then python_worker, and each join
// waits for that pool's queued work to finish.
void App::shutdown() const {
  context_->runtime.join();
  context_->blocking.join();
  context_->python_worker.join();
  // Entries logged by the work above reach the file before the process ends.
  if (auto logger = context_->logger.load()) logger->flush();
}

}  // namespace ostrel
