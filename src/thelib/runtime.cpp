#include "thelib/runtime.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "thelib/log.h"

namespace thelib::runtime {
namespace {

struct Pool {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  int idle = 0;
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
    bool has_work = p.wake.wait_for(lock, std::chrono::seconds(30), [&] { return !p.queue.empty(); });
    --p.idle;
    if (!has_work) return;  // idle long enough: let the thread go
    auto task = std::move(p.queue.front());
    p.queue.pop_front();
    lock.unlock();
    run_guarded(task);
    lock.lock();
  }
}

}  // namespace

void spawn(std::function<void()> task) {
  Pool& p = pool();
  std::unique_lock lock(p.mutex);
  p.queue.push_back(std::move(task));
  if (static_cast<std::size_t>(p.idle) >= p.queue.size()) {
    p.wake.notify_one();
    return;
  }
  lock.unlock();
  std::thread(worker).detach();
}

}  // namespace thelib::runtime
