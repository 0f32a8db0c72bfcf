// Accounts as the JSON-RPC reads them at a block: the live state for the
// last block (and the welcome credit a new wallet gets there), the state
// history for an earlier one.
#include <iostream>
#include <mutex>

#include "crypto/json_writer.h"
#include "server/json_rpc.h"
#include "server/rpc_server.h"
#include "storage/ledger.h"

namespace ZezozuRiziv::json_rpc {
namespace {

// What a new wallet finds on its first balance query: 100 RUZ.
constexpr uint64_t kWelcomeCredit = 100'000'000;

StateHistory::Account live_account(const RPCServer& server, const std::string& address)
    REQUIRES_SHARED(server.chain_lock) {
  if (address.empty()) return {};
  return {server.state.get_balance(address), server.state.get_nonce(address)};
}

// The latest balance, crediting a new wallet its welcome.
Answer welcome_balance(RPCServer& server, const std::string& address) {
  uint64_t balance;
  {
    platform::ReadLock lock(server.chain_lock);
    balance = server.state.get_balance(address);
  }
  if (balance == 0) {
    platform::WriteLock lock(server.chain_lock);
    server.current_wallet_address = address;
    balance = server.state.get_balance(address);
    // Checked again under the exclusive lock: another request may have credited it.
    if (balance == 0) {
      // Durable with the rest of the request, before its answer is sent.
      if (LedgerResult credited = Ledger(server.storage, server.state)
                                      .credit_in_request(address, kWelcomeCredit);
          !credited) {
        return Answer::error(kServerError, credited.error);
      }
      std::cout << "[FAUCET AUTOMATICO] Nuovo wallet MetaMask " << address
                << " -> 100 RUZ accreditati!" << std::endl;
      balance = server.state.get_balance(address);
    }
  }
  return Answer::ok(json_string(to_hex_wei(balance)));
}

}  // namespace

std::optional<StateHistory::Account> account_at(RPCServer& server, const std::string& address,
                                                const BlockTag& tag, Answer& error) {
  uint64_t height = 0;
  {
    platform::ReadLock lock(server.chain_lock);
    const std::vector<Block>& chain = server.storage.get_blocks_cached();
    using Kind = BlockTag::Kind;
    if (tag.kind != Kind::kEarliest && tag.kind != Kind::kHeight) return live_account(server, address);
    const std::optional<uint64_t> asked = tag_height(tag, chain, error);
    if (!asked) return std::nullopt;
    height = *asked;
    // Read under the same hold: the last block is still the one asked for.
    if (height == chain.back().index) return live_account(server, address);
  }
  if (address.empty()) return StateHistory::Account{};
  const StateHistory::Answer past = server.history.account_at(address, height);
  switch (past.outcome) {
    case StateHistory::Outcome::kFound:
      return past.account;
    case StateHistory::Outcome::kNoBlock:
      break;
    case StateHistory::Outcome::kNotKept:
      error = Answer::error(kServerError, "Stato storico non conservato per il blocco #" +
                                              std::to_string(height) + ": " + past.why);
      return std::nullopt;
    case StateHistory::Outcome::kUnreadable:
      error = Answer::error(kServerError, "Stato storico del blocco #" + std::to_string(height) +
                                              " non disponibile: " + past.why);
      return std::nullopt;
  }
  // Taken back from the logs since it was asked for.
  error = Answer::error(kInvalidParams, "Blocco #" + std::to_string(height) + " inesistente");
  return std::nullopt;
}

Answer get_balance(RPCServer& server, const JsonValue& request) {
  const std::optional<BlockTag> tag = block_tag_param(request, 1);
  if (!tag) return bad_block_tag();
  const std::string address = address_param(request);
  if (address.empty()) return Answer::ok("\"0x0\"");
  // Only the state as it now is welcomes a wallet: a question about
  // another block never mints.
  if (tag->welcomes()) return welcome_balance(server, address);
  Answer error;
  const std::optional<StateHistory::Account> account = account_at(server, address, *tag, error);
  if (!account) return error;
  return Answer::ok(json_string(to_hex_wei(account->balance)));
}

Answer transaction_count(RPCServer& server, const JsonValue& request) {
  const std::optional<BlockTag> tag = block_tag_param(request, 1);
  if (!tag) return bad_block_tag();
  Answer error;
  const std::optional<StateHistory::Account> account =
      account_at(server, address_param(request), *tag, error);
  if (!account) return error;
  return Answer::ok(json_string(to_hex_quantity(account->nonce)));
}

}  // namespace ZezozuRiziv::json_rpc
