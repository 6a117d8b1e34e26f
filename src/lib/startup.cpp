/*
 * Holds two start-up helpers: one creates the data folders under a root, ignoring failures, and
 * one runs a task on a thread with a chosen stack size and blocks until it ends.
 */
#include "src/lib/startup.h"

#include <pthread.h>

#include <system_error>

namespace vandrel {

void create_data_folders(const std::filesystem::path& root) noexcept {
  for (const std::string_view name : kDataFolders) {
    std::error_code ec;  // ignored: the start goes on in every case
    std::filesystem::create_directories(root / name, ec);
  }
}

bool run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& work) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  // If the stack size is refused, no thread is created and the function returns false.
  const bool sized = pthread_attr_setstacksize(&attr, stack_size) == 0;
  pthread_t thread;
  const bool created =
      sized && pthread_create(&thread, &attr, [](void* data) -> void* {
        (*static_cast<const std::function<void()>*>(data))();
        return nullptr;
      }, const_cast<std::function<void()>*>(&work)) == 0;
  pthread_attr_destroy(&attr);
  if (!created) return false;
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace vandrel
