/*
 * Draws the progress from a thread of its own that wakes every 100 ms, reads the run's counters
 * and rewrites one terminal line. The mutex guards stop_ and shown_ and is held while drawing, so
 * a Clear from the converting thread never lands in the middle of a line.
 */
#include "app/cli_progress.h"

#include <chrono>
#include <cstdio>

namespace quindarel {

ProgressLine::ProgressLine(const RunControl& control, std::string subject, bool terminal)
    : control_(control), subject_(std::move(subject)) {
  if (terminal) thread_ = std::thread(&ProgressLine::Run, this);
}

ProgressLine::~ProgressLine() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set and cleared under one lock, so the thread cannot draw again after the line has been
    // wiped.
    stop_ = true;
    ClearLocked();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ProgressLine::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  ClearLocked();
}

void ProgressLine::ClearLocked() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

void ProgressLine::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; })) {
    const std::int64_t total = control_.total.load(std::memory_order_relaxed);
    if (total < kMinBytes) continue;
    // Capped at total, so the figure stays within 100%.
    const std::int64_t done = std::min(control_.done.load(std::memory_order_relaxed), total);
    char figures[96];
    std::snprintf(figures, sizeof figures, ": %d%% (%lld MB / %lld MB)",
                  static_cast<int>(done * 100 / total), static_cast<long long>(done >> 20),
                  static_cast<long long>(total >> 20));
    std::fputs(("\r" + subject_ + figures + "\033[K").c_str(), stderr);
    std::fflush(stderr);
    shown_ = true;
  }
}

}  // namespace quindarel
