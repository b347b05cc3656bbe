#pragma once
// The asynchronous runtime of the IPC calls: a pool that starts another worker whenever none is
// idle, so a slow call (a long-running program, a download) never delays a quick one.
#include <chrono>
#include <functional>

#include "thelib/result.h"

namespace thelib::runtime {

// Runs the task on a worker thread. Exceptions are caught and logged; they never end the process.
// When no thread can be started for it (the system's thread limit), the task is dropped and the
// system's text returned.
[[nodiscard]] Status spawn(std::function<void()> task);

// Waits until no task is queued or running, at most `limit`; false when some still run. At exit,
// a task still running must be abandoned (std::_Exit) rather than raced by static destruction.
bool wait_idle(std::chrono::milliseconds limit);

}  // namespace thelib::runtime
