#include "shell/main_thread.h"

#include <glib.h>

#include <thread>

namespace ostrel::shell {

namespace {

std::thread::id main_thread_id;

gboolean run_job(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_job(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void mark_main_thread() { main_thread_id = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

void run_on_main_thread(std::function<void()> job) {
  if (on_main_thread()) {
    job();
    return;
  }
  queue_on_main_thread(std::move(job));
}

void queue_on_main_thread(std::function<void()> job) {
  // Never g_main_context_invoke: before the loop runs, it would let another
  // thread take the context and run GTK code there.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new std::function<void()>(std::move(job)),
                  delete_job);
}

}  // namespace ostrel::shell
