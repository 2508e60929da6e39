#pragma once
// One helper thread that runs one job at a time beside its caller: the
// caller hands over a job (say, hashing a piece it has just read), goes on
// with the next piece, and hands over the next job once the previous one is
// done. The passes over a large attachment (hashing beside reading and
// writing) overlap this way on two processors. With one processor, or when no thread can be started, each
// job runs at once on the caller's thread, so the results are the same.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class BackgroundWorker {
 public:
  BackgroundWorker();
  // Waits for the job in hand, then ends the thread.
  ~BackgroundWorker();
  BackgroundWorker(const BackgroundWorker&) = delete;
  BackgroundWorker& operator=(const BackgroundWorker&) = delete;

  // Waits until the previous job is done, then starts `job`.
  void Run(std::function<void()> job);
  // Waits until the job in hand is done.
  void Wait();

 private:
  void Serve();

  std::mutex mutex;
  std::condition_variable changed;
  std::function<void()> pending;  // handed over, not yet done
  bool stopping = false;
  std::thread thread;
};
