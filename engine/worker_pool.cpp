/*
 * Hands out the task numbers of one batch through a shared atomic counter, so threads claim
 * indexes without a lock, while the counts that tell when the batch is over change under mutex_.
 * Start publishes a batch and raises generation_ to wake the helpers; Wait makes the caller work
 * as worker 0 and then blocks. Each Start needs its Wait before the next.
 */
#include "engine/worker_pool.h"

#include <system_error>
#include <utility>

namespace quindarel {

WorkerPool::WorkerPool(unsigned helpers) : wanted_(helpers) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkerPool::Start(std::size_t count, Task task, bool parallel) {
  if (parallel && threads_.empty()) {
    for (unsigned w = 1; w <= wanted_; ++w) {
      try {
        threads_.emplace_back(&WorkerPool::Helper, this, w);
      } catch (const std::system_error&) {
        break;  // fewer threads; the caller still runs every task left over
      }
    }
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // A helper that woke late may still be in Take with a spent counter; resetting next_ now would
    // let it run against a half-replaced task_.
    settled_.wait(lock, [&] { return inside_ == 0; });
    task_ = std::move(task);
    count_ = count;
    finished_ = 0;
    next_.store(0, std::memory_order_relaxed);
    parallel_ = parallel;
    ++generation_;
  }
  if (parallel) wake_.notify_all();
}

void WorkerPool::Wait() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++inside_;
  }
  const std::size_t ran = Take(0);
  std::unique_lock<std::mutex> lock(mutex_);
  --inside_;
  finished_ += ran;
  settled_.wait(lock, [&] { return finished_ == count_ && inside_ == 0; });
}

std::size_t WorkerPool::Take(unsigned worker) {
  std::size_t ran = 0;
  for (std::size_t i; (i = next_.fetch_add(1, std::memory_order_relaxed)) < count_; ++ran) {
    task_(i, worker);
  }
  return ran;
}

void WorkerPool::Helper(unsigned worker) {
  unsigned long long seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
    if (stop_) return;
    // Batches that came and went while this helper slept are skipped; it joins only the latest.
    seen = generation_;
    if (!parallel_) continue;  // the caller runs this batch alone
    ++inside_;
    lock.unlock();
    const std::size_t ran = Take(worker);
    lock.lock();
    --inside_;
    finished_ += ran;
    if (inside_ == 0 || finished_ == count_) settled_.notify_all();
  }
}

}  // namespace quindarel
