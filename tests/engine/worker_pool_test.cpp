#include "engine/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace quindarel {
namespace {

// Batch after batch, on the helpers or on the caller alone, every task runs exactly once and
// on a worker number the pool offers, a batch started as not parallel only on the caller's
// thread (helpers still awake from the batch before must not take it); Wait returns only
// when the whole batch has run.
TEST(WorkerPool, RunsEveryTaskOfEveryBatchOnce) {
  for (const unsigned helpers : {0u, 1u, 8u}) {
    SCOPED_TRACE(::testing::Message() << helpers << " helpers");
    WorkerPool pool(helpers);
    ASSERT_EQ(pool.Workers(), helpers + 1);
    pool.Wait();  // nothing started yet: returns at once
    for (int batch = 0; batch < 900; ++batch) {
      const std::size_t count = static_cast<std::size_t>(batch % 7 == 0 ? 0 : batch % 53);
      auto runs = std::make_unique<std::atomic<int>[]>(count + 1);
      std::atomic<bool> badWorker{false};
      const bool parallel = batch % 3 != 0;
      const std::thread::id caller = std::this_thread::get_id();
      pool.Start(
          count,
          [&](std::size_t i, unsigned worker) {
            runs[i].fetch_add(1);
            if (worker >= pool.Workers()) badWorker = true;
            if (!parallel && (worker != 0 || std::this_thread::get_id() != caller))
              badWorker = true;
          },
          parallel);
      pool.Wait();
      pool.Wait();  // the batch has run: returns at once, running nothing again
      for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << "task " << i;
      EXPECT_FALSE(badWorker.load());
    }
  }
}

}  // namespace
}  // namespace quindarel
