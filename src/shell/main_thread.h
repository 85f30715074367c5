// The GTK main thread: window, web view, tray and synchronous commands live
// there. Work from other threads is handed over through the main loop.
#pragma once

#include <functional>

namespace ostrel::shell {

// Records the calling thread as the main thread; call once before anything else.
void mark_main_thread();
bool on_main_thread();

// Runs `job` on the main thread: at once when called there, otherwise from
// the main loop, in the order the jobs were handed over.
void run_on_main_thread(std::function<void()> job);
// Always from the main loop, even when called on the main thread: jobs keep
// the order in which any thread handed them over.
void queue_on_main_thread(std::function<void()> job);

}  // namespace ostrel::shell
