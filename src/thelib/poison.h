#pragma once
// Process-wide values live behind a mutex that remembers when a holder ended abnormally
// (an exception unwound through the guard). The mark is never cleared; later lockers still
// get the lock and are told.
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace thelib {

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Guarded& owner) : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Lock(Lock&& other) noexcept = default;
    ~Lock() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    bool poisoned() const { return owner_->poisoned_; }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    void unlock() { lock_.unlock(); }

   private:
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  // Waits without limit while another thread holds the mutex.
  Lock lock() { return Lock(*this); }
  bool is_poisoned() const { return poisoned_; }
  // For tests that need the state a crashed holder leaves behind.
  void mark_poisoned() { poisoned_ = true; }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

// The lock with the poisoned-value retry: while the mark is set, hold the lock 10 ms, let go and
// try again, and give up once more than 200 ms have passed since the first attempt.
template <class T>
std::optional<typename Guarded<T>::Lock> lock_with_retry(Guarded<T>& guarded) {
  using namespace std::chrono;
  const auto start = steady_clock::now();
  for (;;) {
    auto lock = guarded.lock();
    if (!lock.poisoned()) return std::optional<typename Guarded<T>::Lock>(std::move(lock));
    if (steady_clock::now() - start > milliseconds(200)) return std::nullopt;
    std::this_thread::sleep_for(milliseconds(10));
  }
}

}  // namespace thelib
