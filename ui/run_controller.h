#pragma once

#include <QObject>
#include <QTimer>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/run_control.h"

namespace quindarel {

// Runs the window's long work (a preview load or a file run) on one worker thread of its
// own, one job at a time, so the window stays responsive. It tells how far the job has come,
// forwards what the job must do on the window's thread (its questions) and waits for the
// answer there, and reports the job's end on the window's thread. Destroying it cancels the job and
// waits for it.
class RunController : public QObject {
  Q_OBJECT

 public:
  explicit RunController(QObject* parent = nullptr);
  ~RunController() override;

  // A job is running, or its end has not been handled yet.
  bool Busy() const { return busy_; }

  // Runs job on the worker with a fresh control; once it has returned, done runs on this
  // object's thread (and may start the next job). Only while not busy.
  void Start(std::function<void(RunControl&)> job, std::function<void()> done);
  // Asks the running job to stop at its next safe point.
  void Cancel();
  bool CancelRequested() const { return control_.Cancelled(); }

  // From the worker: runs fn on this object's thread and waits until it has returned. False,
  // with fn not run or its end not awaited, once the controller is being destroyed; fn must
  // then own what it touches.
  bool RunOnOwnerThread(std::function<void()> fn);
  // A question of the job is being shown now.
  bool Asking() const { return asking_ > 0; }

  // Cancels, releases a job waiting for its question and waits for the worker to end.
  void Shutdown();

 signals:
  void busyChanged(bool busy);
  // Bytes done of total (0 while unknown), now and then while a job runs.
  void progress(qint64 done, qint64 total);
  // A question of the job is shown (true) or answered (false).
  void asking(bool shown);

 private:
  void Loop();
  void JobEnded();
  void Poll();

  RunControl control_;
  QTimer poll_;
  bool busy_ = false;
  int asking_ = 0;
  std::function<void()> done_;
  qint64 lastDone_ = -1;
  qint64 lastTotal_ = -1;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void(RunControl&)> job_;  // handed to the worker, not yet taken
  bool quit_ = false;
  std::thread worker_;  // last: started once everything it uses is there
};

}  // namespace quindarel
