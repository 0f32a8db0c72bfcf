#include "platform/work_lane.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/blocking_scope.h"

namespace platform {

namespace {

// On Linux a thread's nice value is its own: raising it here leaves the
// request threads as they are.
void lower_this_thread(int nice_increment) {
  const pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (errno != 0) return;
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), now + nice_increment);
}

}  // namespace

WorkLane::WorkLane(size_t threads, int nice_increment)
    : most_threads_(threads < 1 ? 1 : threads), nice_increment_(nice_increment) {}

WorkLane::~WorkLane() {
  std::vector<std::thread> threads;
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  queued_.notify_all();
  for (std::thread& t : threads) t.join();
}

void WorkLane::run(const std::function<void()>& work) {
  Job job{&work, false, nullptr};
  {
    MutexLock lock(mutex_);
    // A thread more while the waiting work outnumbers the idle threads.
    if (!stopping_ && idle_ <= jobs_.size() && threads_.size() < most_threads_) {
      try {
        threads_.emplace_back([this] { loop(); });
      } catch (const std::system_error&) {
        // The threads there are take it, if any.
      }
    }
    if (!stopping_ && !threads_.empty()) {
      jobs_.push_back(&job);
      queued_.notify_one();
      BlockingScope waiting;
      while (!job.done) lock.wait(finished_);
    }
  }
  if (!job.done) {
    work();  // no lane to run it
    return;
  }
  if (job.failure) std::rethrow_exception(job.failure);
}

void WorkLane::loop() {
  lower_this_thread(nice_increment_);
  MutexLock lock(mutex_);
  for (;;) {
    ++idle_;
    while (jobs_.empty() && !stopping_) lock.wait(queued_);
    --idle_;
    if (jobs_.empty()) return;  // stopping, nothing left
    Job* job = jobs_.front();
    jobs_.pop_front();
    lock.unlock();
    try {
      (*job->work)();
    } catch (...) {
      job->failure = std::current_exception();
    }
    lock.lock();
    job->done = true;
    finished_.notify_all();
  }
}

}  // namespace platform
