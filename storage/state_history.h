// The accounts as they stood at the end of each past block, replayed from
// the two logs. "blocks.dat" and "credits.dat" hold every change the state
// is made of, in the order made (a credit line names the last block before
// it), so the state at the end of block H, as it stood until block H+1 was
// written, is their replay from block 0 through block H and the credit
// lines that name H or less. The replay proves itself: when it reaches the
// end of the logs it must give the live state exactly. A data directory
// whose early credits were kept in state.json alone (written before
// credits.dat existed) cannot, and its past is answered as not kept.
//
// The replay runs at the first question and then follows the logs as they
// grow, keeping each account's balance and nonce after every block or
// credit line that changed them: an answer is then a binary search. It goes
// in steps of about kReplayStep changes, each under the chain lock taken
// shared, so a long log never holds the ledger for long; when changes are
// taken back from the logs (Storage::log_rewinds) it starts again. It costs
// one more copy of the state and 24 bytes per account changed per change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "chain/chain_lock.h"
#include "chain/state.h"
#include "chain/state_undo.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"
#include "storage/block_rules.h"
#include "storage/credits_log.h"
#include "storage/storage.h"

namespace ZezozuRiziv {

class StateHistory {
 public:
  // Changes replayed per hold of the chain lock: a credit line counts one,
  // a block its transactions (one at least). The block that reaches the
  // count is replayed whole and ends the step.
  static constexpr size_t kReplayStep = 1024;

  // `live` is the state the logs make, guarded by `chain_lock`; all three
  // must outlive this object.
  StateHistory(Storage& storage, const State& live, ChainLock& chain_lock)
      : storage_(storage), live_(live), chain_lock_(chain_lock) {}
  StateHistory(const StateHistory&) = delete;
  StateHistory& operator=(const StateHistory&) = delete;

  struct Account {
    uint64_t balance = 0;  // atomic units
    uint64_t nonce = 0;    // the next nonce expected
    bool operator==(const Account&) const = default;
  };
  enum class Outcome {
    kFound,    // `account` is the account at the end of the block
    kNoBlock,  // the logs hold no block of that height
    kNotKept,  // the logs cannot prove the past: `why` says so
    // credits.dat could not be read this time (`why`): the replay so far
    // is kept, and asking again may succeed
    kUnreadable,
  };
  struct Answer {
    Outcome outcome = Outcome::kNotKept;
    Account account;
    // Italian, for kNotKept and kUnreadable; names the files, not the data directory
    std::string why;
  };

  // The account `key` (a state key, exactly) at the end of block `height`.
  Answer account_at(const std::string& key, uint64_t height) EXCLUDES(chain_lock_, mutex_);

  // Holds of the chain lock the replay has taken so far (for tests).
  uint64_t replay_steps() EXCLUDES(mutex_);

 private:
  enum class Proof { kPending, kProven, kNotKept };
  // An account after a change at block height `height`.
  struct Change {
    uint64_t height = 0;
    uint64_t balance = 0;
    uint64_t nonce = 0;
  };

  // Replays one step; true when the replay has reached the end of the logs,
  // given up, or could not read credits.dat (unreadable_).
  bool step() REQUIRES(mutex_) REQUIRES_SHARED(chain_lock_);
  // Reads the next credit lines into ahead_; false when there are none or
  // they could not be read.
  bool read_credits() REQUIRES(mutex_) REQUIRES_SHARED(chain_lock_);
  // Every account the change saved in `undo` touched, as it now stands.
  void record(const StateUndo& undo, uint64_t height) REQUIRES(mutex_);
  void restart() REQUIRES(mutex_);
  void give_up(std::string why) REQUIRES(mutex_);

  Storage& storage_;
  const State& live_ GUARDED_BY(chain_lock_);
  ChainLock& chain_lock_;

  // Taken before the chain lock, never inside it.
  platform::Mutex mutex_;
  Proof proof_ GUARDED_BY(mutex_) = Proof::kPending;
  std::string not_kept_why_ GUARDED_BY(mutex_);
  std::string unreadable_ GUARDED_BY(mutex_);  // why the current question's read failed
  uint64_t replay_steps_ GUARDED_BY(mutex_) = 0;
  uint64_t rewinds_ GUARDED_BY(mutex_) = 0;  // Storage::log_rewinds the replay began at
  State replayed_ GUARDED_BY(mutex_);
  RuleContext context_ GUARDED_BY(mutex_);
  uint64_t blocks_ GUARDED_BY(mutex_) = 0;    // blocks replayed: positions 0 .. blocks_ - 1
  std::string last_hash_ GUARDED_BY(mutex_);  // the hash of the last of them
  uint64_t next_seq_ GUARDED_BY(mutex_) = 1;  // the first credit line not read
  uint64_t credits_offset_ GUARDED_BY(mutex_) = 0;  // where it begins in credits.dat
  std::deque<CreditRecord> ahead_ GUARDED_BY(mutex_);  // read, not yet replayed
  std::unordered_map<std::string, std::vector<Change>> accounts_ GUARDED_BY(mutex_);
};

}  // namespace ZezozuRiziv
