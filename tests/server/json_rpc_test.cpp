// The JSON-RPC as wallets use it, answered by a real server object.
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "chain/accounts.h"
#include "eth_signing_support.h"
#include "server/json_rpc.h"
#include "json_rpc_fixture.h"
#include "small_tmpfs.h"

namespace {

using rozeve_test::call;
using rozeve_test::error_answer;
using rozeve_test::JsonRpcTest;
using rozeve_test::read_file_text;
using rozeve_test::saved_state;
using ZezozuRiziv::Block;
using ZezozuRiziv::RPCServer;

// A signed transaction of tests/data/signed_transactions.tsv, with what
// ethers read from it.
struct SignedTx {
  // The columns after the name, in file order: the raw transaction, its hash, its sender and its
  // recipient.
  std::string raw, hash, from, to;
  uint64_t nonce = 0;
  // The value in wei, kept as text.
  std::string value_wei;
  uint64_t chain_id = 0;
};

// Reads tab-separated lines keyed by their first column. Blank lines, lines starting with '#' and
// lines of fewer than nine columns are skipped. The ninth column is required but not stored. A
// missing file gives an empty map, and a non-numeric nonce or chain id column makes stoull throw.
std::map<std::string, SignedTx> load_signed() {
  std::map<std::string, SignedTx> out;
  std::ifstream in(ROZEVE_TEST_DATA_DIR "/signed_transactions.tsv");
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string cell; std::getline(fields, cell, '\t');) f.push_back(cell);
    if (f.size() < 9) continue;
    // Columns 1 to 7 fill the fields in declaration order.
    out[f[0]] = SignedTx{f[1], f[2], f[3], f[4], std::stoull(f[5]), f[6], std::stoull(f[7])};
  }
  return out;
}

// The file is loaded once, on first use, and shared by every test.
const SignedTx& signed_tx(const std::string& name) {
  static const std::map<std::string, SignedTx> all = load_signed();
  const auto it = all.find(name);
  // An unknown name fails the current test but still returns a reference, to an empty SignedTx, so
  // the caller can go on.
  EXPECT_NE(it, all.end()) << name;
  static const SignedTx none;
  return it == all.end() ? none : it->second;
}

// These three refusals carry a null id because no usable id could be read.
const std::string kNotJson = error_answer("null", -32700, "Richiesta JSON non valida");
const std::string kNotAnObject =
    error_answer("null", -32600, "Richiesta JSON-RPC non valida: serve un oggetto");
const std::string kBadId = error_answer(
    "null", -32600, "Richiesta JSON-RPC non valida: l'id deve essere una stringa, un numero o null");

// The id comes back as the raw text it was written with, not re-encoded.
TEST_F(JsonRpcTest, IdIsEchoedInTheFormItCame) {
  // The tail every accepted case shares; only the id before it changes.
  const std::string chain_id = ",\"result\":\"0x317b5\"}";
  const struct {
    std::string id_text;  // as written in the request; empty: no id
    std::string answer;
  } cases[] = {
      {"\"abc\"", "{\"jsonrpc\":\"2.0\",\"id\":\"abc\"" + chain_id},
      {"7", "{\"jsonrpc\":\"2.0\",\"id\":7" + chain_id},
      {"\"7\"", "{\"jsonrpc\":\"2.0\",\"id\":\"7\"" + chain_id},
      {"", "{\"jsonrpc\":\"2.0\",\"id\":1" + chain_id},
      {"null", "{\"jsonrpc\":\"2.0\",\"id\":null" + chain_id},
      {"-1.5e3", "{\"jsonrpc\":\"2.0\",\"id\":-1.5e3" + chain_id},
      {"18446744073709551616", "{\"jsonrpc\":\"2.0\",\"id\":18446744073709551616" + chain_id},
      // Escapes come back exactly as they came.
      {"\"a\\\"b\"", "{\"jsonrpc\":\"2.0\",\"id\":\"a\\\"b\"" + chain_id},
      {"\"a\\\\b\"", "{\"jsonrpc\":\"2.0\",\"id\":\"a\\\\b\"" + chain_id},
      {"\"\\u00e9\\ud83d\\ude00\"", "{\"jsonrpc\":\"2.0\",\"id\":\"\\u00e9\\ud83d\\ude00\"" + chain_id},
      {"\"\xc3\xa9\"", "{\"jsonrpc\":\"2.0\",\"id\":\"\xc3\xa9\"" + chain_id},
      {"\"}\"", "{\"jsonrpc\":\"2.0\",\"id\":\"}\"" + chain_id},
      // Not JSON: no id can be read.
      {"abc", kNotJson},
      {"\"\xff\"", kNotJson},
      {"\"\xc3\"", kNotJson},
      {"\"\x01\"", kNotJson},
      {"\"\\ud800\"", kNotJson},
      {"01", kNotJson},
      // JSON, but no id a JSON-RPC request may carry.
      {"{}", kBadId},
      {"[1,\"a\"]", kBadId},
      {"true", kBadId},
  };
  // An absent id is answered with id 1, while an explicit null comes back as null. Numbers keep
  // their written form, so -1.5e3 and a value past 64 bits are returned unchanged. Invalid UTF-8,
  // a raw control character, a lone surrogate or a leading zero makes the whole text invalid JSON.
  for (const auto& c : cases) {
    // Without an id the request has no id member at all.
    const std::string request =
        c.id_text.empty() ? "{\"jsonrpc\":\"2.0\",\"method\":\"eth_chainId\"}"
                          : "{\"jsonrpc\":\"2.0\",\"id\":" + c.id_text + ",\"method\":\"eth_chainId\"}";
    EXPECT_EQ(rpc(request), c.answer) << request;
  }
  // Only the top-level id counts, whatever the text holds elsewhere.
  EXPECT_EQ(rpc("{\"params\":[{\"id\":5}],\"method\":\"eth_chainId\",\"note\":\"\\\"id\\\":6\",\"id\":\"x\"}"),
            "{\"jsonrpc\":\"2.0\",\"id\":\"x\"" + chain_id);
}

TEST_F(JsonRpcTest, WhatIsNotARequestGetsAnErrorObject) {
  // The depth refusal, like plain bad JSON, has a null id.
  const std::string too_deep =
      error_answer("null", -32700, "Richiesta JSON troppo annidata (massimo 64 livelli)");
  // Nests `levels` arrays inside the request object, so the text is one level deeper than
  // `levels`. With kMaxJsonDepth arrays it is refused, and with one fewer it passes.
  const auto nested_params = [](int levels) {
    return "{\"id\":1,\"method\":\"eth_chainId\",\"params\":" + std::string(levels, '[') +
           std::string(levels, ']') + "}";
  };
  // Trailing text, a trailing comma and single quotes make invalid JSON. Valid JSON that is not an
  // object gets -32600 with a null id. Once an object is read its id is echoed even when the
  // method is wrong or missing, and an unknown or empty method gets -32601.
  const std::pair<std::string, std::string> cases[] = {
      {"xy", kNotJson},
      {"{", kNotJson},
      {"{\"id\":1,\"method\":\"eth_chainId\"} x", kNotJson},
      {"{\"id\":1,\"method\":\"eth_chainId\",}", kNotJson},
      {"{'id':1}", kNotJson},
      {nested_params(ZezozuRiziv::kMaxJsonDepth), too_deep},
      {"5", kNotAnObject},
      {"\"eth_chainId\"", kNotAnObject},
      {"null", kNotAnObject},
      {"{\"id\":3,\"method\":5}",
       error_answer("3", -32600, "Richiesta JSON-RPC non valida: il metodo deve essere una stringa")},
      {"{\"id\":3,\"method\":null}",
       error_answer("3", -32600, "Richiesta JSON-RPC non valida: il metodo deve essere una stringa")},
      {"{\"id\":3}", error_answer("3", -32600, "Richiesta JSON-RPC non valida: manca il metodo")},
      {"{\"id\":3,\"params\":[]}",
       error_answer("3", -32600, "Richiesta JSON-RPC non valida: manca il metodo")},
      {"{\"id\":3,\"method\":\"eth_mining\"}", error_answer("3", -32601, "Metodo non trovato")},
      {"{\"id\":3,\"method\":\"eth_getLogs\",\"params\":[{}]}",
       error_answer("3", -32601, "Metodo non trovato")},
      {"{\"id\":3,\"method\":\"\"}", error_answer("3", -32601, "Metodo non trovato")},
      // No text at all (a page or route request that nothing answered) is a
      // request without an id.
      {"", "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":null}"},
      {" \r\n", "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":null}"},
      {nested_params(ZezozuRiziv::kMaxJsonDepth - 1), "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"0x317b5\"}"},
  };
  // Only the first 80 characters are printed, since the nested requests are long.
  for (const auto& [request, answer] : cases) EXPECT_EQ(rpc(request), answer) << request.substr(0, 80);
  // A params string of kMaxJsonBytes characters alone puts the text over the limit, and it is
  // refused with a null id.
  EXPECT_EQ(rpc("{\"id\":1,\"method\":\"eth_chainId\",\"params\":\"" +
                std::string(ZezozuRiziv::kMaxJsonBytes, 'a') + "\"}"),
            error_answer("null", -32700, "Richiesta JSON troppo grande"));
}

TEST_F(JsonRpcTest, EveryAnswerIsStrictJsonWhateverTheBytes) {
  // A stored chain gives the block lookup a real block to render.
  store_chain(1);
  // The seeds reach different paths: escaped and non-ASCII ids, block and transaction lookups, a
  // token call, a raw transfer with a null id, and a batch.
  const std::string seeds[] = {
      call("eth_chainId", "[]", "\"a\\\"b\""),
      call("eth_getBlockByNumber", "[\"0x1\",false]", "7"),
      call("eth_getTransactionByHash", "[\"0x" + std::string(64, 'a') + "\"]", "\"\\u00e9\""),
      call("eth_getTransactionReceipt", "[\"0x" + std::string(64, 'b') + "\"]"),
      call("eth_call", "[{\"to\":\"0x1000000000000000000000000000000000000001\",\"data\":\"0x70a08231\"}]"),
      call("eth_sendRawTransaction", "[\"" + signed_tx("type 2, chain 202677, 1 RUZ").raw + "\"]", "null"),
      "[" + call("eth_chainId", "[]", "1") + "," + call("net_version", "[]", "\"x\"") + "]",
  };
  // Deterministic damage: a byte replaced, a byte inserted, or the text cut.
  std::mt19937 random(20260406);
  // A fixed seed makes the 3,000 damaged requests the same on every run, so a failure can be
  // reproduced.
  for (int round = 0; round < 3000; ++round) {
    std::string request = seeds[random() % std::size(seeds)];
    // `at` is below the size, so a replaced byte is always inside the text, and a cut may leave
    // the text empty.
    const size_t at = random() % request.size();
    const char byte = static_cast<char>(random() % 256);
    switch (random() % 3) {
      case 0: request[at] = byte; break;
      case 1: request.insert(request.begin() + static_cast<std::ptrdiff_t>(at), byte); break;
      default: request.resize(at); break;
    }
    const std::string answer = rpc(request);
    // The answer only has to parse. The test stops at the first answer that does not, printing the
    // request that produced it.
    ASSERT_TRUE(ZezozuRiziv::JsonDocument::parse(answer).has_value()) << request << "\n" << answer;
  }
  // No damaged transfer changed a nonce.
  EXPECT_TRUE(state_.nonces.empty());  // no damaged transfer was taken
}

TEST_F(JsonRpcTest, FixedAnswers) {
  // Results are compared as raw JSON, so quoting matters: net_version is a decimal string, while
  // the others are hex strings, literals or an array.
  const std::pair<std::string, std::string> cases[] = {
      {"net_version", "\"202677\""},
      {"eth_syncing", "false"},
      {"net_listening", "true"},
      {"eth_accounts", "[]"},
      {"eth_gasPrice", "\"0x3b9aca00\""},
      {"eth_maxPriorityFeePerGas", "\"0x3b9aca00\""},
      {"eth_estimateGas", "\"0x5208\""},
      {"web3_clientVersion", "\"ZezozuRiziv/v2.0.0-cpp17-ultra/windows\""},
      {"eth_blockNumber", "\"0x0\""},
  };
  for (const auto& [method, result] : cases) EXPECT_EQ(result_of(call(method)), result) << method;
  // Only the token contract's address reports code. Any other address gives empty code.
  EXPECT_EQ(result_of(call("eth_getCode", "[\"0x1000000000000000000000000000000000000001\"]")),
            "\"0x608060405234801561001057600080fd5b50\"");
  EXPECT_EQ(result_of(call("eth_getCode", "[\"0x3535353535353535353535353535353535353535\"]")),
            "\"0x\"");
}

TEST_F(JsonRpcTest, FirstBalanceQueryCreditsOneHundredRuzOnce) {
  store_chain(0);
  const std::string address = "0x00000000000000000000000000000000000000AB";
  ::testing::internal::CaptureStdout();
  // 100 RUZ is 100,000,000 atomic units, and at 10^12 wei per unit that is 10^20 wei.
  EXPECT_EQ(result_of(call("eth_getBalance", "[\"" + address + "\",\"latest\"]")),
            "\"0x56bc75e2d63100000\"");  // 10^20 wei
  const std::string console = ::testing::internal::GetCapturedStdout();
  // The console shows the address in lower case, although it was asked with "AB".
  EXPECT_NE(console.find("[FAUCET AUTOMATICO] Nuovo wallet MetaMask "
                         "0x00000000000000000000000000000000000000ab -> 100 RUZ accreditati!"),
            std::string::npos);
  // The credit is also on disk, under the lower-case address.
  EXPECT_EQ(saved_state(*storage_).get_balance("0x00000000000000000000000000000000000000ab"),
            100'000'000u);

  // A snapshot after the first credit, to show the second query writes nothing.
  const std::string credits = read_file_text(storage_->credits_path());
  // This time there is no tag. The already credited address keeps its 100 RUZ.
  EXPECT_EQ(result_of(call("eth_getBalance", "[\"" + address + "\"]")), "\"0x56bc75e2d63100000\"");
  EXPECT_EQ(read_file_text(storage_->credits_path()), credits);  // nothing written again
}

TEST_F(JsonRpcTest, OnlyRealAddressesBecomeAccounts) {
  // A too-short address, one that smuggles a quote and a second param into its text, one with
  // non-hex digits, and no address at all.
  const std::string bad[] = {
      "[\"0x1234\"]",
      "[\"0x12345678901234567890123456789012345678\\\",\\\"\"]",
      "[\"0xZZ345678901234567890123456789012345678ab\"]",
      "[]",
  };
  for (const std::string& params : bad) {
    // Each gives a zero balance and nonce instead of an error.
    EXPECT_EQ(result_of(call("eth_getBalance", params)), "\"0x0\"") << params;
    EXPECT_EQ(result_of(call("eth_getTransactionCount", params)), "\"0x0\"") << params;
  }
  // No account was created in memory and no state file was written.
  EXPECT_TRUE(state_.balances.empty());
  EXPECT_FALSE(std::filesystem::exists(storage_->state_path()));
}

TEST_F(JsonRpcTest, BlocksAreDescribedAsAsked) {
  store_chain(2);
  const auto& chain = storage_->get_blocks_cached();
  // Pulls the "number" value out of a block's text. When there is no block, the whole result
  // "null" is returned, so a missing block is checked by the same comparison. 10 is the length of
  // `"number":"`.
  const auto number_of = [&](const std::string& params) {
    const std::string block = result_of(call("eth_getBlockByNumber", params));
    const size_t at = block.find("\"number\":\"");
    return at == std::string::npos ? block : block.substr(at + 10, block.find('"', at + 10) - at - 10);
  };
  EXPECT_EQ(number_of("[\"0x0\",false]"), "0x0");
  EXPECT_EQ(number_of("[\"0x1\",false]"), "0x1");
  // latest and finalized name the tip, 0x2 after store_chain(2).
  EXPECT_EQ(number_of("[\"latest\",false]"), "0x2");
  // The second parameter may be left out.
  EXPECT_EQ(number_of("[\"finalized\"]"), "0x2");
  EXPECT_EQ(number_of("[\"earliest\"]"), "0x0");
  // A height past the tip gives a null result, not an error.
  EXPECT_EQ(number_of("[\"0x7\"]"), "null");

  const Block& middle = chain[1];
  // The whole block object is compared byte for byte, member order included. Its parentHash must
  // be the stored block 0's hash.
  EXPECT_EQ(result_of(call("eth_getBlockByHash", "[\"0x" + middle.block_hash + "\",false]")),
            "{\"number\":\"0x1\",\"hash\":\"0x" + middle.block_hash + "\",\"parentHash\":\"0x" +
                chain[0].block_hash +
                "\",\"nonce\":\"0x0000000000000042\","
                "\"sha3Uncles\":\"0x1dcc4de8dec75d7aab85b567b6ccd41ad312451b948a7413f0a142fd40d49347\","
                "\"logsBloom\":\"0x" + std::string(512, '0') + "\","
                // No transactions: the root is the SHA-256 of the empty text.
                "\"transactionsRoot\":\"0xe3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\","
                "\"stateRoot\":\"0x56e81f171bcc55a6ff8345e692c0f86e5b48e01b996cadc001622fb5e363b421\","
                "\"miner\":\"0x0000000000000000000000000000000000000000\",\"difficulty\":\"0x1\","
                "\"totalDifficulty\":\"0x1\",\"extraData\":\"0x526f7a657665\",\"size\":\"0x100\","
                "\"gasLimit\":\"0x1fffffffffffff\",\"gasUsed\":\"0x0\","
                "\"baseFeePerGas\":\"0x3b9aca00\","
                "\"timestamp\":\"0x6553f101\",\"transactions\":[]}");
  // An unknown hash gives a null result.
  EXPECT_EQ(result_of(call("eth_getBlockByHash", "[\"0x" + std::string(64, 'a') + "\"]")), "null");
  EXPECT_EQ(result_of(call("eth_blockNumber")), "\"0x2\"");
}

TEST_F(JsonRpcTest, EveryBlockCarriesTheBaseFeeOfTheFeeHistory) {
  store_chain(1);
  // One block asked for gives two base fees, the starting one and one for the block, both equal to
  // what each block reports.
  const std::string history = result_of(call("eth_feeHistory", "[\"0x1\",\"latest\",[]]"));
  EXPECT_NE(history.find("\"baseFeePerGas\":[\"0x3b9aca00\",\"0x3b9aca00\"]"), std::string::npos)
      << history;
  // The same base fee must appear whichever tag or form selects the block.
  for (const std::string params : {"[\"latest\",false]", "[\"0x0\",true]", "[\"earliest\"]"}) {
    const std::string block = result_of(call("eth_getBlockByNumber", params));
    EXPECT_NE(block.find(",\"baseFeePerGas\":\"0x3b9aca00\","), std::string::npos) << block;
  }
  const std::string hash = storage_->get_blocks_cached().back().block_hash;
  EXPECT_NE(result_of(call("eth_getBlockByHash", "[\"0x" + hash + "\",false]"))
                .find(",\"baseFeePerGas\":\"0x3b9aca00\","),
            std::string::npos);
}

TEST_F(JsonRpcTest, BlockParameterMustNameABlock) {
  store_chain(2);
  // Unlike eth_getBalance's refusal, this message also allows a block hash. Both block methods
  // share it.
  const std::string refused = error_answer(
      "4", -32602,
      "Parametro del blocco non valido: serve una stringa con un numero esadecimale, "
      "un'etichetta (latest, earliest, pending, safe, finalized) o l'hash del blocco");
  for (const std::string method : {"eth_getBlockByNumber", "eth_getBlockByHash"}) {
    // Each of these is refused: a JSON number, missing or null params, an object or nested array,
    // params that are not an array, unknown or wrongly cased labels, a decimal without 0x, an
    // empty or non-hex number, a leading space, 17 hex digits that exceed 64 bits, and 63 hex
    // digits that are neither a height nor a hash.
    for (const std::string& params : std::vector<std::string>
         {"[0,false]", "[]", "[null]", "[{}]", "[[\"latest\"]]", "{}", "{\"0\":\"latest\"}",
          "\"latest\"", "[\"bogus\"]", "[\"soon\",true]", "[\"Latest\"]", "[\"1\"]", "[\"0x\"]",
          "[\"0x1g\"]", "[\" 0x1\"]", "[\"0x10000000000000000\"]", "[\"0x" + std::string(63, 'a') + "\"]"}) {
      EXPECT_EQ(rpc(call(method, params, "4")), refused) << method << " " << params;
    }
    // A request with no params member is refused the same way.
    EXPECT_EQ(rpc("{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"" + method + "\"}"), refused) << method;
  }
}

TEST_F(JsonRpcTest, BatchesAnswerEachElementInOrder) {
  // Whitespace between elements is allowed, and each answer keeps its own id, in request order.
  EXPECT_EQ(rpc("[" + call("eth_chainId", "[]", "1") + " , " + call("net_version", "[]", "\"b\"") + "]"),
            "[{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"0x317b5\"},"
            "{\"jsonrpc\":\"2.0\",\"id\":\"b\",\"result\":\"202677\"}]");
  // An empty batch gets one error object, not an empty array.
  EXPECT_EQ(rpc(" [ ] "),
            "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32600,\"message\":"
            "\"Richiesta batch vuota\"}}");
  // An element that is not a request gets its own error, in its place.
  EXPECT_EQ(rpc("[1," + call("eth_chainId", "[]", "2") + ",{\"id\":[],\"method\":\"eth_chainId\"}]"),
            "[" + kNotAnObject + ",{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":\"0x317b5\"}," + kBadId + "]");
}

// n distinct addresses nobody holds yet, as balance queries.
std::string fresh_balance_batch(size_t n) {
  // Address i + 1 for element i, so the zero address is never asked. Element i carries id i.
  std::string batch = "[";
  for (size_t i = 0; i < n; ++i) {
    // 43 bytes hold "0x", 40 hex digits and the terminating zero.
    char address[43];
    // i = 0 gives an address ending in 001, and i = 999 one ending in 3e8.
    std::snprintf(address, sizeof address, "0x%040zx", i + 1);
    if (i > 0) batch += ',';
    batch += call("eth_getBalance", std::string("[\"") + address + "\",\"latest\"]", std::to_string(i));
  }
  return batch + "]";
}

TEST_F(JsonRpcTest, BatchesAreCappedAtOneThousandRequests) {
  ::testing::internal::CaptureStdout();
  // One over the cap: the whole batch is refused before any element runs, so none of its addresses
  // is credited. The faucet's console output is captured.
  const std::string too_many = rpc(fresh_balance_batch(ZezozuRiziv::json_rpc::kMaxBatchRequests + 1));
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(too_many, error_answer("null", -32600,
                                   "Richiesta batch troppo grande (massimo 1000 richieste)"));
  EXPECT_TRUE(state_.balances.empty());  // nothing credited
  // Nothing reached disk: no state file, no save and no credits file.
  EXPECT_FALSE(std::filesystem::exists(storage_->state_path()));
  EXPECT_EQ(storage_->state_saves(), 0u);
  EXPECT_FALSE(std::filesystem::exists(storage_->credits_path()));

  // With a stored chain and exactly the cap, every element is answered.
  store_chain(0);
  ::testing::internal::CaptureStdout();
  const std::string answers = rpc(fresh_balance_batch(ZezozuRiziv::json_rpc::kMaxBatchRequests));
  ::testing::internal::GetCapturedStdout();
  const auto document = ZezozuRiziv::JsonDocument::parse(answers);
  ASSERT_TRUE(document.has_value());
  // The test expects the cap to be 1,000.
  ASSERT_EQ(document->root().size(), 1000u);
  for (size_t i = 0; i < 1000; ++i) {
    const auto answer = *document->root().at(i);
    // Element i of the answer carries id i.
    ASSERT_EQ(answer.find("id")->raw(), std::to_string(i));
    ASSERT_EQ(answer.find("result")->string(), "0x56bc75e2d63100000") << i;
  }
  // One credit per distinct address.
  EXPECT_EQ(state_.balances.size(), 1000u);
}

// --- one save per request -----------------------------------------------------

const std::string kSaveFailed = "Impossibile salvare lo stato del ledger su disco: operazione annullata";

// Every answer of a batch: the id as written, and the result or the error message.
std::vector<std::pair<std::string, std::string>> batch_answers(const std::string& text) {
  // Pairs each element's raw id text with its raw result, or with "error", the code and the
  // message. An element with neither result nor error becomes "?". find("id") is dereferenced, so
  // every element must carry an id.
  std::vector<std::pair<std::string, std::string>> out;
  const auto document = ZezozuRiziv::JsonDocument::parse(text);
  EXPECT_TRUE(document.has_value()) << text.substr(0, 200);
  // A batch answer that is not JSON has already failed the test and yields no pairs.
  if (!document) return out;
  for (const auto& answer : document->root().elements()) {
    const auto result = answer.find("result");
    const auto error = answer.find("error");
    out.emplace_back(std::string(answer.find("id")->raw()),
                     result ? std::string(result->raw())
                            : error ? "error " + std::string(error->find("code")->raw()) + " " +
                                          error->find("message")->string().value_or("")
                                    : "?");
  }
  return out;
}

TEST_F(JsonRpcTest, TheCreditsOfOneRequestShareOneSyncBeforeItIsAnswered) {
  store_chain(0);
  // Saving first gives a baseline, and the counters below are read against it.
  ASSERT_TRUE(storage_->save_state(state_));
  const uint64_t syncs = storage_->log_syncs();
  ::testing::internal::CaptureStdout();
  const std::string answers = rpc(fresh_balance_batch(ZezozuRiziv::json_rpc::kMaxBatchRequests));
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(batch_answers(answers).size(), 1000u);
  // A thousand credits in one request cost a single log sync, done before the answer is returned.
  EXPECT_EQ(storage_->log_syncs(), syncs + 1);
  EXPECT_EQ(storage_->state_saves(), 1u);  // state.json is a checkpoint, not rewritten per change
  // What was answered is on disk.
  const ZezozuRiziv::State saved = saved_state(*storage_);
  EXPECT_EQ(saved.balances, state_.balances);
  EXPECT_EQ(saved.balances.size(), 1000u);
  // The last address of the batch, 1,000 in hex, holds its 100 RUZ on disk.
  EXPECT_EQ(saved.get_balance("0x00000000000000000000000000000000000003e8"), 100'000'000u);

  // The same addresses again: nothing new, nothing written.
  EXPECT_EQ(batch_answers(rpc(fresh_balance_batch(1000))).size(), 1000u);
  EXPECT_EQ(storage_->log_syncs(), syncs + 1);
  // Reads alone never write; one fresh address alone is one write.
  rpc("[" + call("eth_chainId") + "," + call("eth_blockNumber") + "]");
  // A batch of plain reads leaves the sync count unchanged.
  EXPECT_EQ(storage_->log_syncs(), syncs + 1);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(result_of(call("eth_getBalance", "[\"0x00000000000000000000000000000000000f0001\"]")),
            "\"0x56bc75e2d63100000\"");
  ::testing::internal::GetCapturedStdout();
  // A single fresh address in its own request adds one more sync.
  EXPECT_EQ(storage_->log_syncs(), syncs + 2);
}

TEST_F(JsonRpcTest, AFailedSyncUndoesTheRequestsChangesAndAnswersErrors) {
  store_chain(0);
  // A known balance of 7 units, saved, so a later read has something to return without crediting.
  state_.balances["0x00000000000000000000000000000000000f00aa"] = 7;
  ASSERT_TRUE(storage_->save_state(state_));
  const ZezozuRiziv::State before = state_;
  // A snapshot of both files, to show the failed requests leave them as they were.
  const std::string files_before = state_file() + read_file_text(storage_->credits_path());
  // From here every sync reports failure.
  storage_->fail_syncs(true);

  ::testing::internal::CaptureStdout();
  // Every element of the fresh batch is a credit, so all 1,000 answers become the save error.
  const auto failed = batch_answers(rpc(fresh_balance_batch(1000)));
  const std::string console = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(failed.size(), 1000u);
  for (size_t i = 0; i < failed.size(); ++i) {
    ASSERT_EQ(failed[i], std::make_pair(std::to_string(i), "error -32000 " + kSaveFailed)) << i;
  }
  // The console says the request's changes were undone. On failure only its last 300 characters
  // are printed.
  EXPECT_NE(console.find("[RPC] " + kSaveFailed + ": modifiche della richiesta annullate"),
            std::string::npos)
      << console.substr(console.size() - std::min<size_t>(console.size(), 300));
  // The credits made in memory during the request were rolled back.
  EXPECT_EQ(state_.balances, before.balances);
  EXPECT_EQ(state_file() + read_file_text(storage_->credits_path()), files_before);

  // Answers given before the first credit stand; the credit and all after it
  // become the error.
  const std::string fresh = "[\"0x00000000000000000000000000000000000f0002\"]";
  const std::string known = "[\"0x00000000000000000000000000000000000f00aa\"]";
  ::testing::internal::CaptureStdout();
  // Ids 1 and 2 are answered before any credit. Id 3 is the first credit, so it and everything
  // after it get the error, even a plain read and a balance query with empty params.
  const auto mixed = batch_answers(
      rpc(std::string("[") + call("eth_chainId", "[]", "1") + "," + call("eth_getBalance", known, "2") + "," +
          call("eth_getBalance", fresh, "3") + "," + call("eth_getBalance", fresh, "4") + "," +
          call("eth_blockNumber", "[]", "5") + "," + call("eth_getBalance", "[]", "6") + "]"));
  ::testing::internal::GetCapturedStdout();
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"1", "\"0x317b5\""},
      {"2", "\"0x65dd0837000\""},  // 7 atomic units
      {"3", "error -32000 " + kSaveFailed},
      {"4", "error -32000 " + kSaveFailed},
      {"5", "error -32000 " + kSaveFailed},
      {"6", "error -32000 " + kSaveFailed},
  };
  EXPECT_EQ(mixed, expected);
  // One request alone is answered with the error object.
  ::testing::internal::CaptureStdout();
  // A single request gets an error object with its own id rather than an array.
  EXPECT_EQ(rpc(call("eth_getBalance", fresh, "\"x\"")), error_answer("\"x\"", -32000, kSaveFailed));
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(state_.balances, before.balances);
  EXPECT_EQ(state_file() + read_file_text(storage_->credits_path()), files_before);

  // Mended: the same request is credited, and durable.
  storage_->fail_syncs(false);
  ::testing::internal::CaptureStdout();
  // Once syncs work again, the same request is credited and the saved state matches memory.
  EXPECT_EQ(rpc(call("eth_getBalance", fresh, "\"x\"")),
            "{\"jsonrpc\":\"2.0\",\"id\":\"x\",\"result\":\"0x56bc75e2d63100000\"}");
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(saved_state(*storage_).balances, state_.balances);
}

TEST_F(JsonRpcTest, TheTokenAnswersCallsToItsAddressOnly) {
  // The one address that runs token code.
  const std::string token = "\"to\":\"0x1000000000000000000000000000000000000001\",";
  // The holder's address padded to a 32-byte word for balanceOf.
  const std::string holder_word = "0000000000000000000000003535353535353535353535353535353535353535";
  // 2,500,000 units, which is 2.5 RUZ.
  state_.balances["0x3535353535353535353535353535353535353535"] = 2'500'000;
  const std::string symbol =
      "\"0x0000000000000000000000000000000000000000000000000000000000000020"
      "0000000000000000000000000000000000000000000000000000000000000003"
      "52555a0000000000000000000000000000000000000000000000000000000000\"";
  const std::string decimals = "\"0x0000000000000000000000000000000000000000000000000000000000000012\"";
  const std::string no_code = "\"0x\"";
  // The token answers each selector with a fixed word or string, and balanceOf with the holder's
  // balance in wei as one word. The selector may come in "input" and in upper case. Empty data
  // "0x" gets a word of 1. Another address, a missing or null "to", a 41-digit "to", a bare string
  // param or empty params all give "0x".
  const std::pair<std::string, std::string> cases[] = {
      {"[{" + token + "\"data\":\"0x313ce567\"}]", decimals},
      {"[{" + token + "\"data\":\"0x95d89b41\"}]", symbol},
      {"[{" + token + "\"data\":\"0x06fdde03\"}]",
       "\"0x0000000000000000000000000000000000000000000000000000000000000020"
       "0000000000000000000000000000000000000000000000000000000000000006"
       "526f7a6576650000000000000000000000000000000000000000000000000000\""},
      {"[{" + token + "\"data\":\"0x18160ddd\"},\"latest\"]",
       "\"0x000000000000000000000000000000000000000000115eec47f6cf7e35000000\""},  // 21e24
      {"[{" + token + "\"data\":\"0x70a08231" + holder_word + "\"}]",
       "\"0x00000000000000000000000000000000000000000000000022b1c8c1227a0000\""},  // 2.5e18
      {"[{" + token + "\"input\":\"0x70A08231" + holder_word + "\"}]",
       "\"0x00000000000000000000000000000000000000000000000022b1c8c1227a0000\""},
      {"[{" + token + "\"data\":\"0x\"}]",
       "\"0x0000000000000000000000000000000000000000000000000000000000000001\""},
      // Any other address holds no code, whatever the data: nothing runs.
      {"[{\"to\":\"0x3535353535353535353535353535353535353535\",\"data\":\"0x313ce567\"}]", no_code},
      {"[{\"to\":\"0x1000000000000000000000000000000000000002\",\"data\":\"0x70a08231" +
           holder_word + "\"}]",
       no_code},
      {"[{\"to\":\"0x18160ddd00000000000000000000000000000000\"}]", no_code},
      {"[{\"data\":\"0x95d89b41\"}]", no_code},
      {"[{\"to\":null,\"data\":\"0x95d89b41\"}]", no_code},
      {"[{\"to\":\"0x10000000000000000000000000000000000000011\",\"data\":\"0x95d89b41\"}]", no_code},
      {"[\"0x1000000000000000000000000000000000000001\"]", no_code},
      {"[]", no_code},
  };
  for (const auto& [params, result] : cases) EXPECT_EQ(result_of(call("eth_call", params)), result) << params;

  // Only the call's data decides: the digits of a selector elsewhere in the
  // request (an owner, the contract, the id) change nothing.
  const std::string owner = "0x000000000000000000000000000000318160ddd0";
  // 1,000,000 units, which is 10^18 wei.
  state_.balances[owner] = 1'000'000;
  // The from address ends in a selector and the request id is one too. Only the balanceOf selector
  // in data counts.
  EXPECT_EQ(result_of(call("eth_call", "[{\"from\":\"0x00000000000000000000000000000000313ce567\"," + token +
                                       "\"data\":\"0x70a08231000000000000000000000000" +
                                           owner.substr(2) + "\"},\"latest\"]",
                           "\"95d89b41\"")),
            "\"0x0000000000000000000000000000000000000000000000000de0b6b3a7640000\"");  // 1e18
  // eth_getCode reads its first param only, so the token address in second place gives nothing.
  EXPECT_EQ(result_of(call("eth_getCode", "[\"0x3535353535353535353535353535353535353535\","
                                          "\"0x1000000000000000000000000000000000000001\"]")),
            "\"0x\"");
}

TEST_F(JsonRpcTest, OnAFullDiskTheChangesThatDoNotFitAreRefusedAndTheOthersStand) {
  // A 256 KiB tmpfs, so the disk can really run out.
  rozeve_test::SmallTmpfs disk(root_ / "small", "256k");
  ROZEVE_REQUIRE_TMPFS(disk);
  // Moves the node's data onto the small disk.
  restart_on(root_ / "small" / "data");
  store_chain(0);
  const rozeve_test::EthKey signer(0x52);
  const std::string recipient = "0x" + std::string(40, '7');
  // 10 RUZ for the sender, saved so the state file exists before the disk fills.
  state_.balances[signer.address()] = 10'000'000;
  ASSERT_TRUE(storage_->save_state(state_));
  // Full but for three pages: room for some credit lines, not for 500.
  disk.fill();
  const auto filler = root_ / "small" / "filler";
  // After filling the disk, the filler is shrunk by three 4,096-byte pages, leaving exactly that
  // much room.
  std::filesystem::resize_file(filler, std::filesystem::file_size(filler) - 3 * 4096);

  // 10^18 wei, which is 1 RUZ.
  const std::string transfer = signer.legacy_transfer(0, recipient, 1'000'000'000'000'000'000ULL);
  const std::string early = "[\"0x00000000000000000000000000000000000f0003\"]";
  ::testing::internal::CaptureStdout();
  // The early credit and the transfer come first, so both are written while there is room. The 500
  // fresh credits after them run out of it. substr(1) drops the fresh batch's opening bracket, so
  // its elements continue this batch.
  const auto answers = batch_answers(
      rpc("[" + call("eth_getBalance", early, "\"early\"") + "," +
          call("eth_sendRawTransaction", "[\"" + transfer + "\"]", "\"transfer\"") + "," +
          fresh_balance_batch(500).substr(1)));
  ::testing::internal::GetCapturedStdout();
  // 1 + 1 + 500 answers.
  ASSERT_EQ(answers.size(), 502u);
  EXPECT_EQ(answers[0], std::make_pair(std::string("\"early\""), std::string("\"0x56bc75e2d63100000\"")));
  // The transfer's answer is its hash.
  EXPECT_EQ(answers[1].second.substr(0, 3), "\"0x") << answers[1].second;
  // Whatever fitted stands; from the first line that did not, each is refused.
  size_t fitted = 2;
  while (fitted < answers.size() && answers[fitted].second == "\"0x56bc75e2d63100000\"") ++fitted;
  EXPECT_LT(fitted, answers.size());
  for (size_t i = fitted; i < answers.size(); ++i) {
    ASSERT_EQ(answers[i].second, "error -32000 " + kSaveFailed) << i;
  }
  // As in the wallet tests, one line comes from store_chain(0) and one more from the transfer.
  EXPECT_EQ(log_lines(), 2u);
  EXPECT_EQ(state_.get_balance("0x00000000000000000000000000000000000f0003"), 100'000'000u);
  // The recipient got 1 RUZ less the 2% fee.
  EXPECT_EQ(state_.get_balance(recipient), 980'000u);
  // The last address of the batch, 500 in hex, was refused and has no entry at all.
  EXPECT_EQ(state_.balances.count("0x00000000000000000000000000000000000001f4"), 0u);
  const ZezozuRiziv::State saved = saved_state(*storage_);
  // Memory and disk agree, since whatever was refused was undone in both.
  EXPECT_EQ(saved.balances, state_.balances);
  EXPECT_EQ(saved.nonces, state_.nonces);

  // With room again, the same addresses are credited and durable.
  disk.unfill();
  ::testing::internal::CaptureStdout();
  const auto again = batch_answers(rpc(fresh_balance_batch(500)));
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(again.size(), 500u);
  EXPECT_EQ(again.back().second, "\"0x56bc75e2d63100000\"");
  EXPECT_EQ(saved_state(*storage_).balances, state_.balances);
  restart_on(root_ / "data");  // the logs' files are closed before the disk goes
}

// --- the size of a batch's answers ---------------------------------------------

// Fee histories of 1,024 blocks with 100 percentiles each, about 1.4 MB an
// answer: those asked while the answers so far are within the budget are
// computed, every one after is refused, and the whole answer stays near
// the budget.
TEST_F(JsonRpcTest, ABatchStopsComputingAnswersPastItsSizeBudget) {
  using ZezozuRiziv::json_rpc::kMaxBatchAnswerBytes;
  // 1,024 blocks, heights 0 to 1023, so "0x400" covers all of them and oldestBlock is 0x0.
  store_chain(1023);
  std::string percentiles = "[50";
  for (int i = 1; i < 100; ++i) percentiles += ",50";  // repeats are allowed
  percentiles += "]";
  // Forty answers of about 1.4 MB each, far more than the budget holds.
  constexpr size_t kCalls = 40;
  std::string batch = "[";
  for (size_t i = 0; i < kCalls; ++i) {
    if (i > 0) batch += ',';
    batch += call("eth_feeHistory", "[\"0x400\",\"latest\"," + percentiles + "]",
                  std::to_string(i));
  }
  const std::string text = rpc(batch + "]");
  // 2u << 20 is 2 MiB of slack above the budget.
  EXPECT_LT(text.size(), kMaxBatchAnswerBytes + (2u << 20));
  // Too long for the JSON reader: each answer is cut out by its head.
  const std::string head = "{\"jsonrpc\":\"2.0\",\"id\":";
  // The refusal's text after its id. Building it with an empty id and cutting the head leaves only
  // that part.
  const std::string refused =
      error_answer("", -32000, ZezozuRiziv::json_rpc::kBatchAnswerTooLarge).substr(head.size());
  // Skips the batch's opening bracket.
  size_t at = 1;
  size_t before = 0;  // bytes of the ids and results before this one, as the node counts them
  size_t computed = 0;
  for (size_t i = 0; i < kCalls; ++i) {
    ASSERT_EQ(text.compare(at, head.size(), head), 0) << i;
    // The next answer starts with a comma and the same head. The last one ends before the closing
    // bracket.
    const size_t next = text.find("," + head, at);
    const std::string answer =
        text.substr(at, (next == std::string::npos ? text.size() - 1 : next) - at);
    const std::string id = std::to_string(i);
    // What follows the id: the result or the error.
    const std::string rest = answer.substr(head.size() + id.size());
    EXPECT_EQ(answer.substr(head.size(), id.size()), id);
    // An answer is computed while the bytes counted before it are within the budget, and refused
    // once they pass it.
    if (before <= kMaxBatchAnswerBytes) {
      ASSERT_TRUE(rest.starts_with(",\"result\":{\"oldestBlock\":\"0x0\"")) << i;
      ++computed;
    } else {
      ASSERT_EQ(rest, refused) << i;
    }
    const std::string result_head = ",\"result\":";
    // Adds the id and the result value: the length of `rest` less `,"result":` and the answer's
    // closing brace. Refused answers add nothing.
    if (rest.starts_with(result_head)) before += id.size() + rest.size() - result_head.size() - 1;
    // Moves past this answer and the comma after it, or the closing bracket for the last.
    at += answer.size() + 1;
  }
  // The whole text was walked, the closing bracket included.
  EXPECT_EQ(at, text.size());
  EXPECT_GT(computed, 1u);
  EXPECT_LT(computed, kCalls);
}

// --- wallet transfers ---------------------------------------------------------

class WalletTransferTest : public JsonRpcTest {
 protected:
  // Every wallet test starts on the chain store_chain(0) writes.
  void SetUp() override {
    JsonRpcTest::SetUp();
    store_chain(0);
  }
  // The raw text goes in as the only param, with id 9.
  std::string send(const SignedTx& tx) { return send(tx.raw); }
  std::string send(const std::string& raw) {
    return rpc(call("eth_sendRawTransaction", "[\"" + raw + "\"]", "9"));
  }
  // Hides the shared error_answer and fixes the id at 9, as send uses it.
  std::string error_answer(int code, const std::string& message) {
    return "{\"jsonrpc\":\"2.0\",\"id\":9,\"error\":{\"code\":" + std::to_string(code) +
           ",\"message\":\"" + message + "\"}}";
  }
  // The wallet transfers in the block log, read under the chain lock.
  size_t stored_transfers() {
    // Taken for reading so no block is written while they are counted.
    platform::ReadLock lock(server_->chain_lock);
    size_t n = 0;
    for (const Block& block : storage_->get_blocks_cached()) {
      // A bool added to the count adds 0 or 1.
      n += ZezozuRiziv::classify_block(block) == ZezozuRiziv::BlockKind::kWalletTransfer;
    }
    return n;
  }
};

TEST_F(WalletTransferTest, SignedTransfersMoveCoinsFromTheirSigner) {
  const SignedTx& legacy = signed_tx("legacy, EIP-155 chain 202677, 1 RUZ");
  const SignedTx& type1 = signed_tx("type 1, chain 202677, 2 RUZ");
  const SignedTx& type2 = signed_tx("type 2, chain 202677, 1 RUZ");
  state_.balances[legacy.from] = 10'000'000;  // 10 RUZ
  ASSERT_TRUE(storage_->save_state(state_));
  // Somebody else asking for a balance must not become the sender.
  result_of(call("eth_getBalance", "[\"0x00000000000000000000000000000000000000cd\"]"));

  // Sent with nonces 0, 1 and 2, in that order. Each answer is the transaction's hash.
  for (const SignedTx* tx : {&legacy, &type1, &type2}) {
    EXPECT_EQ(send(*tx), "{\"jsonrpc\":\"2.0\",\"id\":9,\"result\":\"" + tx->hash + "\"}");
  }
  // 1 + 2 + 1 RUZ left the signer; the recipient got each less its 2% fee.
  // With no staked node validator the signer takes the 0.4% validator share.
  EXPECT_EQ(state_.get_balance(legacy.from), 6'000'000u + 4'000u + 8'000u + 4'000u);
  // One nonce per transfer.
  EXPECT_EQ(state_.get_nonce(legacy.from), 3u);
  // Each is 98% of its amount: 980,000, 1,960,000 and 980,000.
  EXPECT_EQ(state_.get_balance(legacy.to), 980'000u + 1'960'000u + 980'000u);
  EXPECT_EQ(state_.get_balance("0x00000000000000000000000000000000000000cd"), 100'000'000u);
  // The line from store_chain(0) plus one per transfer.
  EXPECT_EQ(log_lines(), 4u);
  // On disk too: 6,000,000 plus the three shares of 4,000, 8,000 and 4,000.
  EXPECT_EQ(saved_state(*storage_).get_balance(legacy.from), 6'016'000u);

  const std::string record = result_of(call("eth_getTransactionByHash", "[\"" + type2.hash + "\"]"));
  EXPECT_NE(record.find("\"hash\":\"" + type2.hash + "\""), std::string::npos) << record;
  EXPECT_NE(record.find("\"from\":\"" + type2.from + "\""), std::string::npos) << record;
  EXPECT_NE(record.find("\"nonce\":\"0x2\""), std::string::npos) << record;
  EXPECT_NE(record.find("\"value\":\"0xd99a8cec7e20000\""), std::string::npos) << record;  // 0.98e18
  EXPECT_NE(record.find("\"type\":\"0x2\""), std::string::npos) << record;
  // yParity appears for a typed transaction.
  EXPECT_NE(record.find("\"yParity\":"), std::string::npos) << record;
  const std::string receipt = result_of(call("eth_getTransactionReceipt", "[\"" + legacy.hash + "\"]"));
  EXPECT_NE(receipt.find("\"to\":\"" + legacy.to + "\",\"contractAddress\":null"), std::string::npos)
      << receipt;
  EXPECT_NE(receipt.find("\"status\":\"0x1\""), std::string::npos);
}

TEST_F(WalletTransferTest, ReceiptsSayWhatTheTransferPaid) {
  const SignedTx& legacy = signed_tx("legacy, EIP-155 chain 202677, 1 RUZ");
  const SignedTx& type1 = signed_tx("type 1, chain 202677, 2 RUZ");
  const SignedTx& type2 = signed_tx("type 2, chain 202677, 1 RUZ");
  state_.balances[legacy.from] = 10'000'000;
  const struct {
    const SignedTx* tx;
    std::string type;
    // Gas used (20,000) times this is the fee in wei: 2% of 1 RUZ is 2e16
    // wei, so 1e12 per gas; of 2 RUZ, 2e12.
    std::string effective_gas_price;
  } cases[] = {
      {&legacy, "0x0", "0xe8d4a51000"},
      {&type1, "0x1", "0x1d1a94a2000"},
      {&type2, "0x2", "0xe8d4a51000"},
  };
  // All three are sent first, landing at heights 1, 2 and 3 in that order.
  for (const auto& c : cases) ASSERT_NE(send(*c.tx).find("\"result\""), std::string::npos);
  uint64_t height = 0;
  for (const auto& c : cases) {
    ++height;
    const std::string block_hash = storage_->get_blocks_cached().at(height).block_hash;
    // blockNumber is built with to_string, which matches the hex form for heights 1 to 3.
    // cumulativeGasUsed equals gasUsed because each block holds one transaction.
    EXPECT_EQ(result_of(call("eth_getTransactionReceipt", "[\"" + c.tx->hash + "\"]")),
              "{\"transactionHash\":\"" + c.tx->hash + "\",\"transactionIndex\":\"0x0\",\"blockHash\":\"0x" +
                  block_hash + "\",\"blockNumber\":\"0x" + std::to_string(height) + "\",\"from\":\"" +
                  c.tx->from + "\",\"to\":\"" + c.tx->to +
                  "\",\"contractAddress\":null,\"cumulativeGasUsed\":\"0x4e20\",\"gasUsed\":\"0x4e20\","
                  "\"effectiveGasPrice\":\"" + c.effective_gas_price +
                  "\",\"status\":\"0x1\",\"logs\":[],\"logsBloom\":\"0x" + std::string(512, '0') +
                  "\",\"type\":\"" + c.type + "\"}")
        << c.type;
  }
}

TEST_F(WalletTransferTest, StoredTransfersAreFoundAfterARestart) {
  const SignedTx& legacy = signed_tx("legacy, EIP-155 chain 202677, 1 RUZ");
  state_.balances[legacy.from] = 10'000'000;
  ASSERT_NE(send(legacy).find("\"result\""), std::string::npos);
  // The server is dropped first, then a new Storage reads the same directory, so the lookups must
  // come from what was stored.
  server_.reset();
  storage_ = std::make_unique<ZezozuRiziv::Storage>((root_ / "data").string());
  // Same state, mempool, lock and chain id as the fixture's server.
  server_ = std::make_unique<RPCServer>(state_, mempool_, *storage_, chain_lock_, 0, 202677, options_);

  const std::string record = result_of(call("eth_getTransactionByHash", "[\"" + legacy.hash + "\"]"));
  EXPECT_NE(record.find("\"from\":\"" + legacy.from + "\""), std::string::npos) << record;
  EXPECT_NE(record.find("\"type\":\"0x0\""), std::string::npos) << record;
  EXPECT_NE(record.find("\"v\":\"0x62f8"), std::string::npos) << record;  // 2 x 202677 + 35 or 36
  EXPECT_NE(result_of(call("eth_getTransactionReceipt", "[\"" + legacy.hash + "\"]")), "null");
  // Never seen: no fabricated receipt.
  EXPECT_EQ(result_of(call("eth_getTransactionReceipt", "[\"0x" + std::string(64, '1') + "\"]")),
            "null");
  EXPECT_EQ(result_of(call("eth_getTransactionByHash", "[\"0x" + std::string(64, '1') + "\"]")),
            "null");
}

TEST_F(WalletTransferTest, RefusalsChangeNothing) {
  const SignedTx& legacy = signed_tx("legacy, EIP-155 chain 202677, 1 RUZ");
  const SignedTx& type2 = signed_tx("type 2, chain 202677, 1 RUZ");
  const SignedTx& other_chain = signed_tx("legacy, chain 1 (wrong chain for this node)");

  // Not funded yet.
  EXPECT_EQ(send(legacy), error_answer(-32000, "Saldo insufficiente per il trasferimento"));
  state_.balances[legacy.from] = 10'000'000;
  const auto before = state_.balances;
  const std::string saved = state_file();

  // Nonce 2, while the account expects 0.
  EXPECT_EQ(send(type2), error_answer(-32000, "Nonce non valido (atteso: 0, fornito: 2)"));
  EXPECT_EQ(send(other_chain), error_answer(-32000, "Chain ID non valido (atteso: 202677)"));
  // Non-hex digits and missing params are both undecodable, giving -32602.
  EXPECT_EQ(rpc(call("eth_sendRawTransaction", "[\"0xf86e80zz\"]", "9")),
            error_answer(-32602, "Transazione grezza non decodificabile"));
  EXPECT_EQ(rpc(call("eth_sendRawTransaction", "[]", "9")),
            error_answer(-32602, "Transazione grezza non decodificabile"));
  // A changed byte inside the signed fields: someone else (unfunded) signed it.
  std::string tampered = legacy.raw;
  // The character 70 from the end lies inside the signed part. Switching it between '1' and '2'
  // changes the recovered sender, who has no funds.
  tampered[tampered.size() - 70] = tampered[tampered.size() - 70] == '1' ? '2' : '1';
  const std::string tampered_answer = rpc(call("eth_sendRawTransaction", "[\"" + tampered + "\"]", "9"));
  EXPECT_NE(tampered_answer.find("\"error\""), std::string::npos) << tampered_answer;

  EXPECT_EQ(state_.balances, before);
  EXPECT_EQ(state_.get_nonce(legacy.from), 0u);
  EXPECT_EQ(state_file(), saved);
  // Only the line written by store_chain(0).
  EXPECT_EQ(log_lines(), 1u);
  EXPECT_EQ(stored_transfers(), 0u);

  // The same transfer is applied once: a replay meets a used nonce.
  ASSERT_NE(send(legacy).find("\"result\""), std::string::npos);
  // Sending the same bytes a second time is refused by nonce, and only one block was added.
  EXPECT_EQ(send(legacy), error_answer(-32000, "Nonce non valido (atteso: 1, fornito: 0)"));
  EXPECT_EQ(log_lines(), 2u);
}

TEST_F(WalletTransferTest, ReEncodedCopiesAreRefusedAndChangeNothing) {
  // The same signed transfers with their outer length written in a longer
  // form: each once decoded to the same signer under another hash.
  const SignedTx& legacy = signed_tx("legacy, EIP-155 chain 202677, 1 RUZ");
  const SignedTx& type2 = signed_tx("type 2, chain 202677, 1 RUZ");
  // 0xf8 marks an RLP list whose length, 0x6e, takes one byte. Type 2 puts its 0x02 type byte
  // first.
  ASSERT_EQ(legacy.raw.substr(0, 6), "0xf86e");
  ASSERT_EQ(type2.raw.substr(0, 8), "0x02f875");
  state_.balances[legacy.from] = 10'000'000;
  // Nonce 2 for the type-2 one: two transfers go first.
  const SignedTx& type1 = signed_tx("type 1, chain 202677, 2 RUZ");
  // The list's payload without its header.
  const std::string legacy_body = legacy.raw.substr(6);
  const std::string type2_body = type2.raw.substr(8);
  // Inside too: the nonce 0 as a zero byte, v in the long form, r in the
  // long form (each with the outer length one more).
  ASSERT_EQ(legacy_body.substr(0, 2), "80");
  // v takes 4 bytes (8 digits), and r and s take 66 digits each (a prefix byte and 32 bytes), so v
  // begins 8 + 132 = 140 digits from the end.
  ASSERT_EQ(legacy_body.substr(legacy_body.size() - 140, 8), "83062f8d");
  // r and s take the last 132 digits, so r begins there with 0xa0, the prefix of a 32-byte string.
  const size_t r_at = type2_body.size() - 132;
  ASSERT_EQ(type2_body.substr(r_at, 2), "a0");
  // The length 0x6e written in two, three and four bytes with leading zeros; a stray trailing
  // byte; nonce 0 as the byte 0x00 (8100) instead of the empty string 0x80; v's three bytes in the
  // long form b8 03. The last two each add one byte, hence 0xf86f.
  const std::vector<std::string> legacy_copies = {
      "0xf9006e" + legacy_body, "0xfa00006e" + legacy_body, "0xfb0000006e" + legacy_body,
      legacy.raw + "00", "0xf86f8100" + legacy_body.substr(2),
      "0xf86f" + legacy_body.substr(0, legacy_body.size() - 140) + "b803062f8d" +
          legacy_body.substr(legacy_body.size() - 132)};
  // The same longer length forms, a trailing 0x80, and r in the long form b8 20, which lengthens
  // the list to 0x76.
  const std::vector<std::string> type2_copies = {
      "0x02f90075" + type2_body, "0x02fa000075" + type2_body, "0x02fb00000075" + type2_body,
      type2.raw + "80", "0x02f876" + type2_body.substr(0, r_at) + "b820" + type2_body.substr(r_at + 2)};
  // Each copy must be refused as undecodable and leave balances, nonces, the block log and the
  // state file as they were.
  const auto refuse_all = [&](const std::vector<std::string>& copies) {
    const auto balances = state_.balances;
    const auto nonces = state_.nonces;
    const size_t lines = log_lines();
    const std::string saved = state_file();
    for (const std::string& raw : copies) {
      EXPECT_EQ(rpc(call("eth_sendRawTransaction", "[\"" + raw + "\"]", "9")),
                error_answer(-32602, "Transazione grezza non decodificabile"))
          << raw.substr(0, 14);
    }
    EXPECT_EQ(state_.balances, balances);
    EXPECT_EQ(state_.nonces, nonces);
    EXPECT_EQ(log_lines(), lines);
    EXPECT_EQ(state_file(), saved);
  };

  refuse_all(legacy_copies);
  EXPECT_EQ(stored_transfers(), 0u);
  // The usual encoding is still accepted afterwards, under its own hash.
  EXPECT_EQ(send(legacy), "{\"jsonrpc\":\"2.0\",\"id\":9,\"result\":\"" + legacy.hash + "\"}");
  // type1 takes nonce 1, so type2's nonce 2 comes next.
  ASSERT_NE(send(type1).find("\"result\""), std::string::npos);
  refuse_all(type2_copies);
  EXPECT_EQ(send(type2), "{\"jsonrpc\":\"2.0\",\"id\":9,\"result\":\"" + type2.hash + "\"}");
  EXPECT_EQ(state_.get_nonce(legacy.from), 3u);
  // Three blocks, one per accepted transfer. No copy was stored.
  EXPECT_EQ(stored_transfers(), 3u);
}

// Every coin the ledger holds: balances and stakes.
unsigned __int128 all_coins(const ZezozuRiziv::State& state) {
  // A 128-bit sum, so the total of all balances and stakes cannot wrap.
  unsigned __int128 total = 0;
  for (const auto& [account, balance] : state.balances) total += balance;
  for (const auto& [account, stake] : state.staked) total += stake;
  return total;
}

TEST_F(WalletTransferTest, TransfersThatWouldMintAreRefusedAndAcceptedOnesOnlyMoveCoins) {
  const rozeve_test::EthKey signer(0x53);
  const std::string recipient = "0x" + std::string(40, '7');
  const std::string validator = "0x" + std::string(40, '8');
  constexpr unsigned __int128 kWei = 1'000'000'000'000ULL;  // per atomic unit
  state_.balances[signer.address()] = 10'000'000;
  state_.staked[validator] = 1'000'000'000;  // a qualified node validator takes its share
  // With this address set, the validator share goes to the validator rather than back to the
  // signer.
  server_->node_validator_address = validator;
  ASSERT_TRUE(storage_->save_state(state_));
  // The total every transfer below must keep.
  const unsigned __int128 coins = all_coins(state_);
  const ZezozuRiziv::State before = state_;
  const std::string file_before = state_file();

  // At 1 to 1,000 atomic units the fee (1,000 at least) is not below the
  // amount: taking them would create coins.
  const std::string refused = error_answer(
      -32000, "Importo minimo: 0.001001 RUZ (la commissione di rete deve restare sotto l'importo)");
  // The fee is at least 1,000 units, so the amount must be at least 1,001, which the message gives
  // as 0.001001 RUZ.
  for (const uint64_t atomic : {1ULL, 2ULL, 999ULL, 1'000ULL}) {
    EXPECT_EQ(send(signer.legacy_transfer(0, recipient, atomic * kWei)), refused) << atomic;
  }
  EXPECT_EQ(state_.balances, before.balances);
  EXPECT_EQ(state_.staked, before.staked);
  EXPECT_EQ(state_.nonces, before.nonces);
  EXPECT_EQ(all_coins(state_), coins);
  EXPECT_EQ(state_file(), file_before);
  EXPECT_EQ(log_lines(), 1u);
  EXPECT_EQ(stored_transfers(), 0u);

  // The smallest amount taken, and an ordinary one: coins move, none appear.
  uint64_t nonce = 0;
  // The nonce counts accepted transfers only, 0 then 1.
  for (const uint64_t atomic : {1'001ULL, 1'000'000ULL}) {
    const std::string answer = send(signer.legacy_transfer(nonce++, recipient, atomic * kWei));
    EXPECT_NE(answer.find("\"result\":\"0x"), std::string::npos) << atomic << " " << answer;
    EXPECT_EQ(all_coins(state_), coins) << atomic;
  }
  // 1,001 less the 1,000 fee leaves 1. 1,000,000 less 2% leaves 980,000.
  EXPECT_EQ(state_.get_balance(recipient), 1u + 980'000u);
  // The signer pays exactly the amounts. Its share now goes to the validator.
  EXPECT_EQ(state_.get_balance(signer.address()), 10'000'000u - 1'001u - 1'000'000u);
  EXPECT_GT(state_.get_balance(validator), 0u);
  EXPECT_EQ(all_coins(saved_state(*storage_)), coins);
  // The line from store_chain(0) plus the two accepted transfers.
  EXPECT_EQ(log_lines(), 3u);
}

TEST_F(WalletTransferTest, LessThanOneAtomicUnitIsRefused) {
  const SignedTx& legacy = signed_tx("legacy, EIP-155 chain 202677, 1 RUZ");
  const SignedTx& type1 = signed_tx("type 1, chain 202677, 2 RUZ");
  const SignedTx& type2 = signed_tx("type 2, chain 202677, 1 RUZ");
  const SignedTx& one_wei = signed_tx("type 2, chain 202677, 1 wei");
  state_.balances[legacy.from] = 10'000'000;
  // Three accepted transfers first bring the signer's nonce to 3.
  for (const SignedTx* tx : {&legacy, &type1, &type2}) ASSERT_NE(send(*tx).find("result"), std::string::npos);
  // 1 wei is below the 10^12 wei of one atomic unit, and gets the same minimum-amount refusal.
  EXPECT_EQ(send(one_wei),
            error_answer(-32000, "Importo minimo: 0.001001 RUZ (la commissione di rete deve "
                                 "restare sotto l'importo)"));
  // The refused transfer used no nonce.
  EXPECT_EQ(state_.get_nonce(legacy.from), 3u);
}

}  // namespace
