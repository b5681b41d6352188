#pragma once

#include <atomic>
#include <cstdint>
#include <exception>

namespace quindarel {

// Shared between a long run and whoever watches it from another thread: how far the run has
// come (bytes of the file done, of total; total 0 while unknown) and whether it should stop.
// The run checks the flag at its safe points and then throws RunCancelled.
struct RunControl {
  std::atomic<bool> cancel{false};
  std::atomic<std::int64_t> done{0};
  std::atomic<std::int64_t> total{0};

  bool Cancelled() const { return cancel.load(std::memory_order_relaxed); }
  void Add(std::int64_t bytes) { done.fetch_add(bytes, std::memory_order_relaxed); }
  void Reset() {
    cancel.store(false);
    done.store(0);
    total.store(0);
  }
};

// Thrown by a run at a safe point once RunControl::cancel was set.
class RunCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "cancelled"; }
};

// Throws RunCancelled when control asks the run to stop; nothing without a control.
inline void StopIfCancelled(const RunControl* control) {
  if (control != nullptr && control->Cancelled()) throw RunCancelled();
}

}  // namespace quindarel
