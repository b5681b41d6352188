#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quindarel {

// A few threads that run the numbered tasks of one batch at a time, the caller taking part.
// The helper threads start with the first batch that asks for them.
class WorkerPool {
 public:
  // task(index, worker): worker is 0 on the caller's thread, 1..helpers on the others, so
  // it can pick per-thread scratch. Tasks must not throw.
  using Task = std::function<void(std::size_t, unsigned)>;

  explicit WorkerPool(unsigned helpers);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Workers a task may be given (helpers + 1), whether or not the helpers ever start.
  unsigned Workers() const { return wanted_ + 1; }

  // Starts tasks 0..count-1 and returns; with parallel false only Wait runs them (on the
  // caller's thread). The previous batch must have been waited for.
  void Start(std::size_t count, Task task, bool parallel);
  // Runs tasks of the batch until none is left, then waits for those still running; returns
  // at once when the batch has already run.
  void Wait();

 private:
  void Helper(unsigned worker);
  // Runs tasks until none is left; the count run.
  std::size_t Take(unsigned worker);

  unsigned wanted_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable settled_;
  // Guarded by mutex_; task_ and count_ change only while no helper is inside Take.
  unsigned long long generation_ = 0;  // one more for every batch started
  bool parallel_ = false;              // whether the helpers may take the current batch
  bool stop_ = false;
  unsigned inside_ = 0;
  std::size_t finished_ = 0;
  Task task_;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0};
};

}  // namespace quindarel
