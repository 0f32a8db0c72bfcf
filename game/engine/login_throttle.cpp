#include "game/engine/login_throttle.h"

#include <algorithm>
#include <utility>

#include "platform/blocking_scope.h"

namespace ZezozuRiziv {

namespace {

// The shared entry of keys beyond kMaxKeys; no account id or address has it.
constexpr char kOverflowKey[] = "*";

}  // namespace

void LoginThrottle::forget_old(Entry& entry, uint64_t now_ms) {
  std::erase_if(entry.failures, [now_ms](uint64_t at) { return at + kFailureWindowMs <= now_ms; });
}

bool LoginThrottle::idle(const Entry& entry, uint64_t now_ms) {
  return entry.begun == 0 && entry.locked_until <= now_ms &&
         std::none_of(entry.failures.begin(), entry.failures.end(),
                      [now_ms](uint64_t at) { return at + kFailureWindowMs > now_ms; });
}

LoginThrottle::Entries::value_type& LoginThrottle::entry_unlocked(const std::string& key, uint64_t now_ms) {
  if (const auto it = entries_.find(key); it != entries_.end()) return *it;
  if (entries_.size() >= kMaxKeys) {
    std::erase_if(entries_, [now_ms](const auto& e) { return idle(e.second, now_ms); });
    if (entries_.size() >= kMaxKeys) return *entries_.try_emplace(kOverflowKey).first;
  }
  return *entries_.try_emplace(key).first;
}

std::optional<uint64_t> LoginThrottle::begin(const std::string& key, const GameClock& clock, std::string& counted) {
  // Opened at the first wait and kept until the end: every finish wakes
  // every waiter, which would otherwise leave and enter it again each time.
  std::optional<platform::BlockingScope> waiting;
  platform::MutexLock lock(mutex_);
  for (;;) {
    const uint64_t now_ms = clock.now_ms();
    // Found again after each wait: the table may have changed meanwhile.
    auto& [name, entry] = entry_unlocked(key, now_ms);
    if (now_ms < entry.locked_until) return (entry.locked_until - now_ms + 999) / 1000;
    forget_old(entry, now_ms);
    const size_t left = kMaxFailures > entry.failures.size() ? kMaxFailures - entry.failures.size() : 0;
    if (entry.begun < std::max<size_t>(left, 1)) {
      ++entry.begun;
      // The entry counted is the one finished, whatever the key's entry is by then.
      counted = name;
      return std::nullopt;
    }
    // Those begun may all fail: this one waits for their outcome.
    if (!waiting) waiting.emplace();
    lock.wait(finished_);
  }
}

void LoginThrottle::finish(const std::string& counted, Outcome outcome, uint64_t now_ms) {
  platform::MutexLock lock(mutex_);
  // Counted, so never idle: still there.
  const auto it = entries_.find(counted);
  if (it == entries_.end()) return;
  Entry& entry = it->second;
  if (entry.begun > 0) --entry.begun;
  if (outcome == Outcome::kWrong) {
    forget_old(entry, now_ms);
    entry.failures.push_back(now_ms);
    if (entry.failures.size() > kMaxFailures) entry.failures.erase(entry.failures.begin());
    if (entry.failures.size() >= kMaxFailures) entry.locked_until = now_ms + kLockMs;
  } else if (outcome == Outcome::kRight) {
    entry.failures.clear();
  }
  if (idle(entry, now_ms)) entries_.erase(it);
  finished_.notify_all();
}

LoginThrottle::Attempt::~Attempt() {
  if (counted_) throttle_.finish(*counted_, Outcome::kAbandoned, clock_->now_ms());
}

std::optional<uint64_t> LoginThrottle::Attempt::begin(const std::string& key, const GameClock& clock) {
  std::string counted;
  const std::optional<uint64_t> wait = throttle_.begin(key, clock, counted);
  if (!wait) {
    clock_ = &clock;
    counted_ = std::move(counted);
  }
  return wait;
}

void LoginThrottle::Attempt::finish(bool wrong) {
  if (!counted_) return;
  throttle_.finish(*counted_, wrong ? Outcome::kWrong : Outcome::kRight, clock_->now_ms());
  counted_.reset();
}

std::string too_many_attempts_message(uint64_t seconds) {
  return "Troppi tentativi di accesso non riusciti: riprova tra " + std::to_string(seconds) +
         (seconds == 1 ? " secondo." : " secondi.");
}

}  // namespace ZezozuRiziv
