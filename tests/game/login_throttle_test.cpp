// The throttle of wrong passwords: every attempt it counts is closed on the
// entry it was counted on, finished or dropped, so that no key is left
// waiting for an attempt that is over.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "game/engine/login_throttle.h"
#include "game/model/game_clock.h"

namespace ZezozuRiziv {
namespace {

using Attempt = LoginThrottle::Attempt;

// Far longer than a begin() that has nothing to wait for takes.
constexpr std::chrono::seconds kDeadline(20);

class LoginThrottleTest : public ::testing::Test {
 protected:
  // One attempt of `key` with a wrong password, on another thread: 0 when
  // it was let through, its refusal's seconds otherwise, and nullopt when
  // begin() had not returned by kDeadline. A thread that hangs is left
  // behind, keeping alive what it uses.
  std::optional<uint64_t> wrong_attempt(const std::string& key) {
    auto done = std::make_shared<std::promise<uint64_t>>();
    std::future<uint64_t> result = done->get_future();
    std::thread thread([throttle = throttle_, clock = clock_, key, done] {
      Attempt attempt(*throttle);
      const std::optional<uint64_t> wait = attempt.begin(key, *clock);
      if (!wait) attempt.finish(true);
      done->set_value(wait.value_or(0));
    });
    if (result.wait_for(kDeadline) != std::future_status::ready) {
      thread.detach();
      return std::nullopt;
    }
    thread.join();
    return result.get();
  }

  // Wrong attempts of `key` until one is refused: how many were let through
  // first (kMaxFailures + 1: none was refused), or nullopt when one hung.
  std::optional<size_t> wrong_until_refused(const std::string& key) {
    size_t through = 0;
    for (; through <= LoginThrottle::kMaxFailures; ++through) {
      const std::optional<uint64_t> wait = wrong_attempt(key);
      if (!wait) return std::nullopt;
      if (*wait != 0) {
        EXPECT_EQ(*wait, LoginThrottle::kLockMs / 1000);
        break;
      }
    }
    return through;
  }

  std::shared_ptr<LoginThrottle> throttle_ = std::make_shared<LoginThrottle>();
  std::shared_ptr<ManualGameClock> clock_ = std::make_shared<ManualGameClock>(1'700'000'000'000);
};

TEST_F(LoginThrottleTest, AnAttemptEndedByAThrowIsNotWaitedFor) {
  for (size_t i = 0; i + 1 < LoginThrottle::kMaxFailures; ++i) ASSERT_EQ(wrong_attempt("usr_1"), 0u);
  // One check left: a password lane that throws must not keep it.
  EXPECT_THROW(
      {
        Attempt attempt(*throttle_);
        ASSERT_EQ(attempt.begin("usr_1", *clock_), std::nullopt);
        throw std::runtime_error("lane failed");
      },
      std::runtime_error);
  // Let through, and it was no failure: the next wrong one is the last.
  EXPECT_EQ(wrong_until_refused("usr_1"), 1u);
}

// Beyond kMaxKeys a key is counted on the shared entry; another attempt of
// the same key may meanwhile get an entry of its own, and each attempt is
// closed where it was counted.
TEST_F(LoginThrottleTest, AnAttemptIsFinishedOnTheEntryItWasCountedOn) {
  std::deque<Attempt> fillers;
  for (size_t i = 0; i < LoginThrottle::kMaxKeys; ++i) {
    ASSERT_EQ(fillers.emplace_back(*throttle_).begin("usr_filler_" + std::to_string(i), *clock_), std::nullopt);
  }
  Attempt shared(*throttle_);
  ASSERT_EQ(shared.begin("usr_k", *clock_), std::nullopt);
  // Two keys go idle and leave: room for usr_k's own entry.
  fillers[0].finish(false);
  fillers[1].finish(false);
  Attempt own(*throttle_);
  ASSERT_EQ(own.begin("usr_k", *clock_), std::nullopt);
  shared.finish(true);
  own.finish(true);

  // The table is full again: a new key shares the entry, which holds the
  // first failure and no attempt still counted.
  EXPECT_EQ(wrong_until_refused("usr_new"), LoginThrottle::kMaxFailures - 1);
  EXPECT_EQ(wrong_until_refused("usr_k"), LoginThrottle::kMaxFailures - 1);
}

}  // namespace
}  // namespace ZezozuRiziv
