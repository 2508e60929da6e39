#include "support/background_worker.h"

#include <system_error>
#include <utility>

BackgroundWorker::BackgroundWorker() {
  if (std::thread::hardware_concurrency() < 2) return;
  try {
    thread = std::thread([this] { Serve(); });
  } catch (const std::system_error&) {
    // No thread: every job runs on the caller's.
  }
}

BackgroundWorker::~BackgroundWorker() {
  if (!thread.joinable()) return;
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return !pending; });
    stopping = true;
  }
  changed.notify_all();
  thread.join();
}

void BackgroundWorker::Run(std::function<void()> job) {
  if (!thread.joinable()) {
    job();
    return;
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return !pending; });
    pending = std::move(job);
  }
  changed.notify_all();
}

void BackgroundWorker::Wait() {
  if (!thread.joinable()) return;
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait(lock, [this] { return !pending; });
}

void BackgroundWorker::Serve() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    changed.wait(lock, [this] { return stopping || pending; });
    if (!pending) return;  // stopping, nothing in hand
    // Run only replaces the job once it is cleared below, so it can run
    // outside the lock without a copy.
    lock.unlock();
    pending();
    lock.lock();
    pending = nullptr;
    changed.notify_all();
  }
}
