// A value that can only be reached while its own lock is held.
#pragma once

#include <mutex>
#include <utility>

namespace quorvel {

template <typename T>
class Guarded {
 public:
  class Access {
   public:
    Access(std::mutex& m, T& v) : lock_(m), value_(v) {}
    T& operator*() { return value_; }
    T* operator->() { return &value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T& value_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  Access lock() { return Access(mutex_, value_); }
  T get() {
    std::lock_guard<std::mutex> g(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard<std::mutex> g(mutex_);
    value_ = std::move(value);
  }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace quorvel
