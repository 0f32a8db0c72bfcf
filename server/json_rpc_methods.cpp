// The method table of the JSON-RPC and its fixed answers.
#include <mutex>

#include "crypto/json_writer.h"
#include "server/json_rpc.h"
#include "server/rpc_server.h"

namespace ZezozuRiziv::json_rpc {
namespace {

// Reads the last block's index under the shared chain lock. An empty chain answers 0x0 instead of
// failing.
Answer block_number(RPCServer& server) {
  platform::ReadLock lock(server.chain_lock);
  const auto& chain = server.storage.get_blocks_cached();
  return Answer::ok(json_string(to_hex_quantity(chain.empty() ? 0 : chain.back().index)));
}

}  // namespace

// Compares `method` with each name in turn and returns the first match. The fixed answers touch no
// chain state, while the delegated answers take the chain lock themselves. Any name not listed
// falls through to the error below.
Answer answer_method(RPCServer& server, std::string_view method, const JsonValue& request) {
  // The same chain id is written two ways: eth_chainId as a hex quantity, net_version as decimal
  // text. For example, 1337 gives "0x539" and "1337".
  if (method == "eth_chainId") return Answer::ok(json_string(to_hex_quantity(server.chain_id)));
  if (method == "net_version") return Answer::ok(json_string(std::to_string(server.chain_id)));
  if (method == "eth_syncing") return Answer::ok("false");
  if (method == "net_listening") return Answer::ok("true");
  if (method == "eth_accounts") return Answer::ok("[]");
  // Gas price and priority fee both give the same quote that the fee history repeats as every
  // block's base fee and reward.
  if (method == "eth_gasPrice" || method == "eth_maxPriorityFeePerGas") return Answer::ok(kFeeQuote);
  if (method == "eth_estimateGas") return Answer::ok("\"0x5208\"");
  if (method == "eth_feeHistory") return fee_history(server, request);
  if (method == "web3_clientVersion") return Answer::ok("\"ZezozuRiziv/v2.0.0-cpp17-ultra/windows\"");
  if (method == "eth_getCode") return token_code(request);
  if (method == "eth_blockNumber") return block_number(server);
  if (method == "eth_getTransactionCount") return transaction_count(server, request);
  if (method == "eth_getBalance") return get_balance(server, request);
  if (method == "eth_getBlockByNumber" || method == "eth_getBlockByHash") {
    return block_view(server, request);
  }
  if (method == "eth_getTransactionByHash") return transaction_view(server, request);
  if (method == "eth_getTransactionReceipt") return receipt_view(server, request);
  if (method == "eth_call") return token_call(server, request);
  if (method == "eth_sendRawTransaction") return send_raw_transaction(server, request);
  // Never a null result: a client must learn that nothing answered it
  // (ethers' getLogs, for one, would read null as a list).
  return Answer::error(kMethodNotFound, "Metodo non trovato");
}

}  // namespace ZezozuRiziv::json_rpc
