// Costly work (password hashes: each takes a core and tens of MiB for tens
// of milliseconds) run on threads of its own, at a lower scheduling
// priority than the threads that serve requests, a few at a time and in the
// order it came. On a busy machine the requests keep the processor and the
// lane takes what is left; on a quiet one it runs at full speed. The caller
// waits for its own work inside a BlockingScope, so that its pool puts
// another thread to work meanwhile.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace platform {

class WorkLane {
 public:
  // At most `threads` (at least 1) pieces of work at once, on threads whose
  // nice value is `nice_increment` above the process's (Linux: per thread).
  // The threads start with the first piece of work.
  WorkLane(size_t threads, int nice_increment);
  // Lets the work already given finish, then ends the threads.
  ~WorkLane();
  WorkLane(const WorkLane&) = delete;
  WorkLane& operator=(const WorkLane&) = delete;

  // Runs `work` on one of the lane's threads and returns when it is done;
  // what it throws is thrown here. Without a thread to be had, it runs on
  // the caller's.
  void run(const std::function<void()>& work) EXCLUDES(mutex_);

 private:
  struct Job {
    const std::function<void()>* work;
    bool done = false;
    std::exception_ptr failure;
  };
  void loop() EXCLUDES(mutex_);

  const size_t most_threads_;
  const int nice_increment_;
  Mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable finished_;
  std::deque<Job*> jobs_ GUARDED_BY(mutex_);
  size_t idle_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::vector<std::thread> threads_ GUARDED_BY(mutex_);
};

}  // namespace platform
