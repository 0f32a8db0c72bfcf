// Slows a guesser down: after kMaxFailures wrong passwords for one key (an
// account, or the client address of an administrator's login) within
// kFailureWindowMs, that key's logins are refused for kLockMs whatever
// password they bring. In memory only, with its own mutex (never the game
// lock); keys that are not locked and hold no recent failure are dropped.
//
// An attempt is begun before its password is checked and finished after.
// Begun attempts count against the limit too: one that would pass it waits
// until an earlier one has finished, so a burst of parallel guesses gets no
// more checks than a row of them, and parallel right ones all go through.
// Once a lock has ended, one attempt at a time is let through while the
// failures are still within the window; a wrong one locks the key again at
// once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "game/model/game_clock.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace ZezozuRiziv {

class LoginThrottle {
 public:
  static constexpr size_t kMaxFailures = 5;
  static constexpr uint64_t kFailureWindowMs = 15 * 60 * 1000;
  static constexpr uint64_t kLockMs = 60 * 1000;
  // Keys tracked at most; beyond them (after the idle ones are dropped) new
  // keys share one entry, so an attacker with many addresses cannot grow
  // the table, only lock that shared entry.
  static constexpr size_t kMaxKeys = 100'000;

  // One login's attempt. begin() either refuses it (the whole seconds to
  // wait, at least 1) or counts it; a counted attempt is closed by
  // finish(), or, when it is dropped unfinished (a throw on the way), by
  // its destructor without an outcome, so that later attempts of its key
  // never wait for it.
  class Attempt {
   public:
    explicit Attempt(LoginThrottle& throttle) : throttle_(throttle) {}
    ~Attempt();
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;

    // Nullopt: counted, the password may be checked. May wait for attempts
    // begun earlier (telling the thread's pool); `clock` is read after each
    // wait, and when the attempt is closed. Called once.
    std::optional<uint64_t> begin(const std::string& key, const GameClock& clock) EXCLUDES(throttle_.mutex_);
    // The outcome of the counted attempt: a wrong password counts (and may
    // lock the key), a right one clears the key's failures.
    void finish(bool wrong) EXCLUDES(throttle_.mutex_);

   private:
    LoginThrottle& throttle_;
    const GameClock* clock_ = nullptr;
    // The entry counted: the key's own, or the shared one of keys beyond
    // kMaxKeys. Nullopt when nothing is counted (refused, or closed).
    std::optional<std::string> counted_;
  };

 private:
  struct Entry {
    std::vector<uint64_t> failures;  // the latest, oldest first, at most kMaxFailures
    uint64_t locked_until = 0;
    uint32_t begun = 0;
  };
  using Entries = std::unordered_map<std::string, Entry>;
  // The entry of `key` with its name (the shared one's beyond kMaxKeys),
  // made when new. REQUIRES: mutex_ held.
  Entries::value_type& entry_unlocked(const std::string& key, uint64_t now_ms) REQUIRES(mutex_);
  // Counts an attempt of `key` on its entry, named in `counted`, or
  // returns the seconds to wait.
  std::optional<uint64_t> begin(const std::string& key, const GameClock& clock, std::string& counted)
      EXCLUDES(mutex_);
  // An abandoned attempt only stops counting: no password was checked.
  enum class Outcome { kRight, kWrong, kAbandoned };
  // Closes an attempt counted on entry `counted`.
  void finish(const std::string& counted, Outcome outcome, uint64_t now_ms) EXCLUDES(mutex_);
  static void forget_old(Entry& entry, uint64_t now_ms);
  static bool idle(const Entry& entry, uint64_t now_ms);

  platform::Mutex mutex_;
  std::condition_variable finished_;
  Entries entries_ GUARDED_BY(mutex_);
};

// "Troppi tentativi di accesso non riusciti: riprova tra N secondi." (1:
// "1 secondo").
std::string too_many_attempts_message(uint64_t seconds);

}  // namespace ZezozuRiziv
