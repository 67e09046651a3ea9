#include "lm/worker_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace brivel {

namespace {

constexpr int kWorkers = 4;

class WorkerPool {
 public:
  WorkerPool() {
    for (int i = 0; i < kWorkers; ++i) std::thread([this] { work(); }).detach();
  }

  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      try {
        job();
      } catch (...) {
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
};

}  // namespace

void run_on_worker_pool(std::function<void()> job) {
  static WorkerPool* pool = new WorkerPool();  // never destroyed, see the header
  pool->post(std::move(job));
}

}  // namespace brivel
