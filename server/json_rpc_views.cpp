// What a wallet reads of the chain: blocks with their transactions,
// transactions and receipts, all from the stored chain.
//
// Ledger accounts that are no "0x" address of 40 hex digits (the genesis
// mint, the game's reward pool, native RUZ addresses, a stake's empty
// recipient) have no Ethereum form: such a sender reads as the zero
// address, such a recipient as null. A transaction without a wallet's
// signature (every native one) is legacy with v, r and s of zero.

#include <algorithm>

#include "crypto/json_writer.h"
#include "crypto/text.h"
#include "server/json_rpc.h"
#include "server/rpc_server.h"

namespace ZezozuRiziv::json_rpc {
namespace {

using RozeveCrypto::is_hex_text;

constexpr char kZeroAddress[] = "0x0000000000000000000000000000000000000000";
constexpr char kGasLimitPerTransaction[] = "0x5208";
constexpr char kTransactionGasPrice[] = "0x3b9aca00";
// 256 bytes of zeros: no transaction writes a log.
const std::string kEmptyBloom = "0x" + std::string(512, '0');
// The block object writes the gas limit as a literal.
static_assert(kBlockGasLimit == 0x1fffffffffffff);

bool is_block_hash(std::string_view text) {
  return text.size() == 66 && text.starts_with("0x") && is_hex_text(text.substr(2));
}

void recipient_field(JsonWriter& json, const Transaction& tx) {
  json.key("to");
  if (const std::optional<std::string> to = eth_address(tx.recipient)) {
    json.value(*to);
  } else {
    json.null();
  }
}

// "0x" + 64 hex digits: a native hash has no "0x", a wallet's has.
std::string hash_text(const std::string& stored) { return "0x" + Storage::normalize_hex(stored); }

void write_transaction(JsonWriter& json, uint64_t chain_id, const Block& block, size_t index) {
  const Transaction& tx = block.transactions[index];
  const std::optional<WalletSignature> signature = decode_wallet_signature(tx.signature);
  json.begin_object()
      .field("hash", hash_text(tx.tx_hash))
      .field("nonce", to_hex_quantity(tx.nonce))
      .field("blockHash", "0x" + block.block_hash)
      .field("blockNumber", to_hex_quantity(block.index))
      .field("transactionIndex", to_hex_quantity(static_cast<uint64_t>(index)))
      .field("from", eth_address(tx.sender).value_or(kZeroAddress));
  recipient_field(json, tx);
  json.field("value", to_hex_wei(tx.amount))
      .field("gasPrice", kTransactionGasPrice)
      .field("gas", kGasLimitPerTransaction)
      .field("input", "0x")
      .field("type", to_hex_quantity(static_cast<uint64_t>(signature ? signature->type : 0)))
      .field("chainId", to_hex_quantity(chain_id));
  if (signature) {
    json.field("v", signature->v).field("r", signature->r).field("s", signature->s);
    if (signature->type != 0) json.field("yParity", signature->v);
  } else {
    json.field("v", "0x0").field("r", "0x0").field("s", "0x0");
  }
  json.end_object();
}

// hash_text(hash) as a JSON string, copied at once when it is lower-case hex
// as the ledger writes its hashes.
void append_hash(std::string& out, std::string_view hash) {
  if (hash.starts_with("0x")) hash.remove_prefix(2);
  const bool lower_hex = !hash.empty() && std::all_of(hash.begin(), hash.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
  if (!lower_hex) {
    append_json_string(out, hash_text(std::string(hash)));
    return;
  }
  out += "\"0x";
  out.append(hash);
  out += '"';
}

std::string block_object(uint64_t chain_id, const Block& block, bool full_transactions) {
  // Written by hand, as the most asked answer.
  std::string out;
  out.reserve(1'100 + block.transactions.size() * (full_transactions ? 700 : 70));
  out += "{\"number\":\"";
  out += to_hex_quantity(block.index);
  out += "\",\"hash\":";
  append_hash(out, block.block_hash);
  out += ",\"parentHash\":";
  append_hash(out, block.prev_hash);
  out +=
      ",\"nonce\":\"0x0000000000000042\","
      "\"sha3Uncles\":\"0x1dcc4de8dec75d7aab85b567b6ccd41ad312451b948a7413f0a142fd40d49347\","
      "\"logsBloom\":\"";
  out += kEmptyBloom;
  // The block's own Merkle root over its transaction hashes.
  out += "\",\"transactionsRoot\":";
  append_hash(out, block.merkle_root);
  out +=
      ",\"stateRoot\":\"0x56e81f171bcc55a6ff8345e692c0f86e5b48e01b996cadc001622fb5e363b421\","
      "\"miner\":\"0x0000000000000000000000000000000000000000\","
      "\"difficulty\":\"0x1\","
      "\"totalDifficulty\":\"0x1\","
      "\"extraData\":\"0x526f7a657665\","
      "\"size\":\"0x100\","
      "\"gasLimit\":\"0x1fffffffffffff\","
      "\"gasUsed\":\"";
  out += to_hex_quantity(block.transactions.size() * kGasPerTransaction);
  out += "\",\"baseFeePerGas\":";
  out += kFeeQuote;
  out += ",\"timestamp\":\"";
  out += to_hex_quantity(block.timestamp);
  out += "\",\"transactions\":[";
  for (size_t i = 0; i < block.transactions.size(); ++i) {
    if (i > 0) out += ',';
    if (full_transactions) {
      JsonWriter json;
      write_transaction(json, chain_id, block, i);
      out += json.str();
    } else {
      append_hash(out, block.transactions[i].tx_hash);
    }
  }
  out += "]}";
  return out;
}

// The block a "block" parameter names: a tag, a hex height or a hash; null
// when there is none. REQUIRES: the chain lock held.
const Block* find_block(const Storage& storage, const std::string& asked, const BlockTag& tag) {
  if (is_block_hash(asked)) return storage.find_block_by_id(asked);
  // A height past the last block is answered without a look at the chain.
  Answer none;
  const std::optional<uint64_t> height = tag_height(tag, storage.get_blocks_cached(), none);
  return height ? storage.find_block_by_id(std::to_string(*height)) : nullptr;
}

// A transaction found by its hash, and where it stands.
struct Found {
  const Block* block = nullptr;
  size_t index = 0;
  const Transaction& tx() const { return block->transactions[index]; }
};

std::optional<Found> find_transaction(const RPCServer& server, const std::string& hash)
    REQUIRES_SHARED(server.chain_lock) {
  if (hash.empty()) return std::nullopt;
  const Block* block = nullptr;
  const Transaction* tx = nullptr;
  if (!server.storage.find_tx_by_hash(hash, block, tx)) return std::nullopt;
  return Found{block, static_cast<size_t>(tx - block->transactions.data())};
}

}  // namespace

Answer block_view(RPCServer& server, const JsonValue& request) {
  // Without a block asked for, answering the last one would describe a
  // block the caller did not name.
  const std::optional<std::string> asked = string_param(request, 0);
  const std::optional<BlockTag> tag = asked ? parse_block_tag(*asked) : std::nullopt;
  if (!asked || (!tag && !is_block_hash(*asked))) {
    return Answer::error(kInvalidParams,
                         "Parametro del blocco non valido: serve una stringa con un numero "
                         "esadecimale, un'etichetta (latest, earliest, pending, safe, finalized) "
                         "o l'hash del blocco");
  }
  const std::optional<JsonValue> params = request.find("params");
  const std::optional<JsonValue> full = params ? params->at(1) : std::nullopt;
  const bool full_transactions = full && full->raw() == "true";
  platform::ReadLock lock(server.chain_lock);
  const Block* block = find_block(server.storage, *asked, tag.value_or(BlockTag{}));
  return Answer::ok(block ? block_object(server.chain_id, *block, full_transactions) : "null");
}

Answer transaction_view(RPCServer& server, const JsonValue& request) {
  platform::ReadLock lock(server.chain_lock);
  const std::optional<Found> found = find_transaction(server, hash_param(request));
  if (!found) return Answer::ok("null");
  JsonWriter json;
  write_transaction(json, server.chain_id, *found->block, found->index);
  return Answer::ok(json.take());
}

Answer receipt_view(RPCServer& server, const JsonValue& request) {
  platform::ReadLock lock(server.chain_lock);
  const std::optional<Found> found = find_transaction(server, hash_param(request));
  if (!found) return Answer::ok("null");
  const Transaction& tx = found->tx();
  const std::optional<WalletSignature> signature = decode_wallet_signature(tx.signature);
  JsonWriter json;
  json.begin_object()
      .field("transactionHash", hash_text(tx.tx_hash))
      .field("transactionIndex", to_hex_quantity(static_cast<uint64_t>(found->index)))
      .field("blockHash", "0x" + found->block->block_hash)
      .field("blockNumber", to_hex_quantity(found->block->index))
      .field("from", eth_address(tx.sender).value_or(kZeroAddress));
  recipient_field(json, tx);
  json.key("contractAddress")
      .null()
      .field("cumulativeGasUsed", to_hex_quantity((found->index + 1) * kGasPerTransaction))
      .field("gasUsed", to_hex_quantity(kGasPerTransaction))
      .field("effectiveGasPrice", effective_gas_price(tx.fee))
      .field("status", "0x1")
      .key("logs")
      .begin_array()
      .end_array()
      .field("logsBloom", kEmptyBloom)
      .field("type", to_hex_quantity(static_cast<uint64_t>(signature ? signature->type : 0)))
      .end_object();
  return Answer::ok(json.take());
}

}  // namespace ZezozuRiziv::json_rpc
