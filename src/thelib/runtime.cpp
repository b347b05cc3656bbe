/*
 * Runs submitted tasks on detached worker threads that share one Pool, which lives for the whole
 * process and is guarded by its mutex. spawn queues a task and wakes an idle worker when idle
 * workers are at least as many as queued tasks; otherwise it starts a new thread. A worker keeps
 * taking tasks from the front of the queue until 30 seconds pass with the queue empty, and then
 * exits. wait_idle blocks on idle_all, which a worker signals when the last running task ends and
 * nothing is queued.
 */
#include "thelib/runtime.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "thelib/errors.h"
#include "thelib/log.h"

namespace thelib::runtime {
namespace {

// The id lets spawn find and remove its own entry, and only that one, when no thread could be
// started.
struct Queued {
  std::uint64_t id;
  std::function<void()> task;
};

struct Pool {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle_all;
  std::deque<Queued> queue;
  std::uint64_t next_id = 0;
  int idle = 0;
  int running = 0;
};

Pool& pool() {
  static auto* p = new Pool();  // workers may outlive static destruction
  return *p;
}

void run_guarded(std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    LOG_ERROR("project::thelib::runtime", "task failed: {}", e.what());
  } catch (...) {
    LOG_ERROR("project::thelib::runtime", "task failed with an unknown exception");
  }
}

void worker() {
  Pool& p = pool();
  std::unique_lock lock(p.mutex);
  for (;;) {
    ++p.idle;
    // The predicate guards against spurious wakeups, and the result is false only when the 30
    // seconds run out with the queue still empty.
    bool has_work = p.wake.wait_for(lock, std::chrono::seconds(30), [&] { return !p.queue.empty(); });
    --p.idle;
    if (!has_work) return;  // idle long enough: let the thread go
    auto task = std::move(p.queue.front().task);
    p.queue.pop_front();
    ++p.running;
    lock.unlock();
    run_guarded(task);
    task = nullptr;  // what the task holds goes before it counts as done
    lock.lock();
    if (--p.running == 0 && p.queue.empty()) p.idle_all.notify_all();
  }
}

}  // namespace

Status spawn(std::function<void()> task) {
  Pool& p = pool();
  std::unique_lock lock(p.mutex);
  const std::uint64_t id = p.next_id++;
  p.queue.push_back({id, std::move(task)});
  // Example: with 1 idle worker and the new task making 2 queued, 1 >= 2 fails, so a thread is
  // started.
  if (static_cast<std::size_t>(p.idle) >= p.queue.size()) {
    p.wake.notify_one();
    return {};
  }
  lock.unlock();
  try {
    std::thread(worker).detach();
    return {};
  } catch (const std::system_error& e) {
    // No new worker: unless one that was busy took the task meanwhile, it is dropped here.
    lock.lock();
    for (auto it = p.queue.begin(); it != p.queue.end(); ++it) {
      if (it->id != id) continue;
      p.queue.erase(it);
      LOG_ERROR("project::thelib::runtime", "failed to start a worker thread: {}", e.what());
      return fail(sys_error_text(e.code().value()));
    }
    return {};
  }
}

bool wait_idle(std::chrono::milliseconds limit) {
  Pool& p = pool();
  std::unique_lock lock(p.mutex);
  return p.idle_all.wait_for(lock, limit, [&] { return p.running == 0 && p.queue.empty(); });
}

}  // namespace thelib::runtime
