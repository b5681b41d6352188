/*
 * Hands one job at a time to a worker thread and brings its end back. Start stores the job and
 * wakes Loop, which runs it and queues JobEnded on the owner's thread, where done runs. mutex_
 * guards job_, quit_ and the flags of a forwarded call; busy_, done_ and the last progress stay on
 * the owner's thread.
 */
#include "ui/run_controller.h"

#include <utility>

namespace quindarel {

namespace {

// How often the window learns how far a job has come.
constexpr int kPollMs = 100;

}  // namespace

RunController::RunController(QObject* parent) : QObject(parent) {
  poll_.setInterval(kPollMs);
  connect(&poll_, &QTimer::timeout, this, &RunController::Poll);
  worker_ = std::thread(&RunController::Loop, this);
}

RunController::~RunController() { Shutdown(); }

void RunController::Shutdown() {
  // A second call, such as the destructor's after an explicit Shutdown, ends here.
  if (!worker_.joinable()) return;
  control_.cancel.store(true);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  worker_.join();
  poll_.stop();
}

void RunController::Start(std::function<void(RunControl&)> job, std::function<void()> done) {
  if (busy_ || !worker_.joinable()) return;
  busy_ = true;
  done_ = std::move(done);
  // Reset before the job is handed over, so an earlier cancel cannot stop it.
  control_.Reset();
  lastDone_ = lastTotal_ = -1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = std::move(job);
  }
  changed_.notify_all();
  poll_.start();
  emit busyChanged(true);
}

void RunController::Cancel() {
  if (busy_) control_.cancel.store(true);
}

void RunController::Loop() {
  while (true) {
    std::function<void(RunControl&)> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return job_ || quit_; });
      if (quit_) return;
      job = std::move(job_);
      job_ = nullptr;
    }
    try {
      job(control_);
    } catch (...) {
      // A job reports its own failures; nothing may escape the thread.
    }
    QMetaObject::invokeMethod(this, &RunController::JobEnded, Qt::QueuedConnection);
  }
}

void RunController::JobEnded() {
  poll_.stop();
  // Reports the final counts, which the timer may have missed.
  Poll();
  busy_ = false;
  std::function<void()> done = std::move(done_);
  done_ = nullptr;
  if (done) done();
  // done may have started another job; the controller then stays busy and no false is sent.
  if (!busy_) emit busyChanged(false);
}

void RunController::Poll() {
  const qint64 done = control_.done.load();
  const qint64 total = control_.total.load();
  if (done == lastDone_ && total == lastTotal_) return;
  lastDone_ = done;
  lastTotal_ = total;
  emit progress(done, total);
}

bool RunController::RunOnOwnerThread(std::function<void()> fn) {
  struct Call {
    bool finished = false;
    bool abandoned = false;
  };
  auto call = std::make_shared<Call>();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (quit_) return false;
  }
  QMetaObject::invokeMethod(
      this,
      [this, call, fn = std::move(fn)] {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if (call->abandoned) return;
        }
        ++asking_;
        emit asking(true);
        fn();
        --asking_;
        emit asking(false);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          call->finished = true;
        }
        changed_.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock<std::mutex> lock(mutex_);
  // Shutdown blocks the owner's thread in join, so a call still queued there cannot run; quit_ is
  // what releases the worker.
  changed_.wait(lock, [&] { return call->finished || quit_; });
  if (call->finished) return true;
  call->abandoned = true;
  return false;
}

}  // namespace quindarel
