#pragma once
// The asynchronous runtime of the IPC calls: a pool that starts another worker whenever none is
// idle, so a slow call (a long-running program, a download) never delays a quick one.
#include <functional>

namespace thelib::runtime {

// Runs the task on a worker thread. Exceptions are caught and logged; they never end the process.
void spawn(std::function<void()> task);

}  // namespace thelib::runtime
