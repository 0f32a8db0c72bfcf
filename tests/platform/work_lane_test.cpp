// A work lane runs its work on threads of its own, below the caller's
// priority, no more than its threads at once and in the order it came;
// the caller waits for its own work, telling its pool.
#include "platform/work_lane.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "eventually.h"
#include "platform/blocking_scope.h"

namespace {

int this_thread_nice() {
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

// Counts the waits a thread announces.
class CountingObserver final : public platform::BlockingObserver {
 public:
  void begin_blocking() override { ++waiting; }
  void end_blocking() override {
    --waiting;
    ++waited;
  }
  std::atomic<int> waiting{0};
  std::atomic<int> waited{0};
};

TEST(WorkLaneTest, RunsOnItsOwnLowerThreadAndHandsBackWhatItThrows) {
  platform::WorkLane lane(2, 10);
  const std::thread::id caller = std::this_thread::get_id();
  const int caller_nice = this_thread_nice();
  std::thread::id ran_on;
  int nice = 0;
  CountingObserver observer;
  platform::set_blocking_observer(&observer);
  lane.run([&] {
    ran_on = std::this_thread::get_id();
    nice = this_thread_nice();
  });
  EXPECT_THROW(lane.run([] { throw std::runtime_error("x"); }), std::runtime_error);
  platform::set_blocking_observer(nullptr);
  EXPECT_NE(ran_on, caller);
  EXPECT_EQ(nice, std::min(caller_nice + 10, 19));
  EXPECT_EQ(observer.waited.load(), 2);
  // The caller's own priority is untouched.
  EXPECT_EQ(this_thread_nice(), caller_nice);
}

// `threads` threads at once, the rest waiting; the order in which work
// starts is the order it came, as one thread shows it.
void run_callers(size_t threads, std::vector<int>& order, int& most) {
  platform::WorkLane lane(threads, 0);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  int inside = 0;
  const auto work = [&](int i) {
    std::unique_lock lock(mu);
    order.push_back(i);
    most = std::max(most, ++inside);
    cv.wait(lock, [&] { return release; });
    --inside;
  };
  constexpr int kCallers = 6;
  std::vector<CountingObserver> observers(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      platform::set_blocking_observer(&observers[i]);
      lane.run([&, i] { work(i); });
    });
    // The next caller comes once this one waits for its work.
    EXPECT_TRUE(rozeve_test::eventually([&] { return observers[i].waiting.load() == 1; })) << i;
  }
  EXPECT_TRUE(rozeve_test::eventually([&] {
    std::lock_guard lock(mu);
    return order.size() == threads;
  }));
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  for (std::thread& t : callers) t.join();
}

TEST(WorkLaneTest, ItsThreadsAtOnceAndTheRestInTheOrderTheyCame) {
  std::vector<int> order;
  int most = 0;
  run_callers(1, order, most);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(most, 1);
  order.clear();
  most = 0;
  run_callers(2, order, most);
  EXPECT_EQ(order.size(), 6u);
  EXPECT_EQ(most, 2);
}

}  // namespace
