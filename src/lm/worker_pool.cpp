/*
 * Keeps one process-wide pool of up to four detached threads fed from a mutex-guarded deque: post
 * starts any missing threads under the lock, appends the job and wakes one waiter, and each thread
 * loops forever taking and running jobs.
 */
#include "lm/worker_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "lib/spawn_thread.h"

namespace brivel {

namespace {

constexpr int kWorkers = 4;

class WorkerPool {
 public:
  Status post(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    std::error_code refused;
    // Each call tries again to reach four threads, so a refusal now can be made up by a later
    // call.
    while (started_ < kWorkers) {
      try {
        std::thread([this] { work(); }).detach();
        ++started_;
      } catch (const std::system_error& e) {
        refused = e.code();
        break;
      }
    }
    // A pool that got some threads runs the job on them; one with none would queue it forever.
    if (started_ == 0) return make_error(spawn_failure_text(refused));
    jobs_.push_back(std::move(job));
    lock.unlock();
    ready_.notify_one();
    return Ok{};
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        // The predicate guards against spurious wakeups and against a job already taken by another
        // thread.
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
  int started_ = 0;
};

}  // namespace

Status run_on_worker_pool(std::function<void()> job) {
  static WorkerPool* pool = new WorkerPool();  // never destroyed, see the header
  return pool->post(std::move(job));
}

}  // namespace brivel
