#include "platform/main_loop.h"

#include <glib.h>

#include <atomic>
#include <thread>

namespace zoz::platform {
namespace {

std::atomic<std::thread::id> main_thread_id{};

gboolean run_work(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_work(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void mark_main_thread() {
  main_thread_id.store(std::this_thread::get_id());
}

bool on_main_thread() {
  return main_thread_id.load() == std::this_thread::get_id();
}

void post_to_main(std::function<void()> work) {
  if (on_main_thread()) {
    work();
    return;
  }
  // Always queued: invoking directly could run it on this thread while
  // the main loop does not hold the context.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_work, new std::function<void()>(std::move(work)), free_work);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace zoz::platform
