// Test support for the ledger's tests: a scratch directory per test and a
// wallet transfer as the JSON-RPC would hand it over.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "chain/state.h"
#include "storage/ledger.h"

namespace rozeve_test {

// The signature a wallet transfer carries in its record; the ledger keeps
// it as it is, and these tests never recover it.
inline const std::string kWalletSignature = "eth2:" + std::string(128, '1') + ":1";

// A fresh path under the system's temporary directory (not created yet):
// the run's start and a counter keep tests apart, in one process and
// across runs.
inline std::filesystem::path scratch_path(const std::string& prefix) {
  static std::atomic<int> counter{0};
  return std::filesystem::temp_directory_path() /
         (prefix + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "_" +
          std::to_string(counter++));
}

// `amount` from `from` to `to` at the sender's next nonce, the sender its
// own validator; `serial` makes the hash unique.
inline ZezozuRiziv::WalletTransfer wallet_transfer(const ZezozuRiziv::State& state, const std::string& from,
                                                   const std::string& to, uint64_t amount, int serial) {
  ZezozuRiziv::WalletTransfer t;
  t.sender = from;
  t.recipient = to;
  t.amount = amount;
  t.nonce = state.get_nonce(from);
  t.validator = from;
  t.tx_hash = "0x" + std::to_string(serial) + std::string(60, 'a');
  t.signature = kWalletSignature;
  return t;
}

}  // namespace rozeve_test
