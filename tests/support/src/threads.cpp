/*
 * Polls the names of this process's threads under Linux's /proc until none matches or a time limit
 * passes.
 */
#include "zelvik/testkit/threads.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace zelvik::testkit {

namespace {

bool any_thread_named(std::string_view name) {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    // The kernel keeps at most 15 characters of a thread name, so a longer name finds no match.
    if (line == name) return true;
  }
  return false;
}

}  // namespace

bool wait_for_threads_to_end(std::string_view name, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (any_thread_named(name)) {
    // Tested after a scan, so even a zero limit looks once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace zelvik::testkit
