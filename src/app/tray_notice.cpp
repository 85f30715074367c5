/*
 * Shows the tray notice at most once per process: the calling thread checks a static flag and the
 * marker file, then the blocking pool sends the notification and writes the marker only if sending
 * worked.
 */
#include "app/tray_notice.h"

#include <atomic>
#include <system_error>

#include <boost/asio/post.hpp>

#include "support/console.h"
#include "support/file_write.h"

namespace ostrel {

void on_window_hidden_to_tray(const App& app) {
  // One attempt per process at most; the marker covers later processes.
  static std::atomic<bool> tried = false;
  // exchange lets only the first of concurrent calls through; a later failure still uses up this
  // process's attempt.
  if (tried.exchange(true)) return;
  auto data_dir = app.app_data_dir();
  if (!data_dir) return;
  const std::filesystem::path marker = *data_dir / kTrayNoticeMarker;
  std::error_code error;
  if (std::filesystem::exists(marker, error)) return;
  boost::asio::post(app.blocking_pool(), [app, marker] {
    if (auto shown = app.platform().show_notification("Ostrel", kTrayNoticeText); !shown) {
      console_line("Failed to send notification: " + shown.error());
      return;
    }
    console_line(std::string("Notification sent: ") + kTrayNoticeText);
    if (auto written = write_file(marker, "1\n"); !written) {
      console_line("Failed to remember the tray notice: " + written.error());
    }
  });
}

}  // namespace ostrel
