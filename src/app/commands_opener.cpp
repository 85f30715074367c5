#include <memory>

#include "app/commands.h"
#include "support/blocking_job.h"

namespace ostrel {

namespace {

// Hands the target to the platform and waits for the desktop's answer, which
// may come from any thread.
boost::asio::awaitable<CommandResult> open_with_platform(App app, nlohmann::json args, bool url) {
  const std::string command = url ? "plugin:opener|open_url" : "plugin:opener|open_path";
  const CommandArgs arguments(command, args);
  const char* key = url ? "url" : "path";
  auto target = arguments.string(key);
  if (!target) co_return fail(target.error());
  // The system would act on the shorter name before the NUL.
  if (target->find('\0') != std::string::npos) {
    co_return fail(arguments.error(key, "contains a NUL character"));
  }
  auto done = std::make_shared<AsyncOnceCell<Status>>();
  auto answer = [done](Status status) { done->set(std::move(status)); };
  if (url) {
    app.platform().open_url(*target, answer);
  } else {
    app.platform().open_path(*target, answer);
  }
  Status opened = co_await await_outcome(done);
  if (!opened) co_return fail(opened.error());
  co_return CommandValue();
}

boost::asio::awaitable<CommandResult> open_path(App app, nlohmann::json args) {
  return open_with_platform(std::move(app), std::move(args), false);
}

boost::asio::awaitable<CommandResult> open_url(App app, nlohmann::json args) {
  return open_with_platform(std::move(app), std::move(args), true);
}

}  // namespace

void register_opener_commands(CommandTable& table) {
  table.add_async("plugin:opener|open_path", open_path);
  table.add_async("plugin:opener|open_url", open_url);
}

}  // namespace ostrel
