#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "engine/run_control.h"

namespace quindarel {

// "memo.txt: 42% (420 MB / 1000 MB)" on standard error, rewritten in place a few times a
// second while a run goes on, for a file bigger than kMinBytes when standard error is a
// terminal. A message line takes the place of the progress line (Clear), and the progress
// comes back on the line after it.
class ProgressLine {
 public:
  static constexpr std::int64_t kMinBytes = std::int64_t{100} << 20;

  ProgressLine(const RunControl& control, std::string subject, bool terminal);
  ~ProgressLine();  // stops and clears the line
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Takes the progress off the line, so that the next output starts at its beginning.
  void Clear();

 private:
  void Run();
  void ClearLocked();

  const RunControl& control_;
  const std::string subject_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool shown_ = false;
  std::thread thread_;
};

}  // namespace quindarel
