// A JSON-RPC server object without sockets, for the tests of its answers.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "server/json_rpc.h"
#include "server_test_support.h"

namespace rozeve_test {

// Builds a JSON-RPC 2.0 request text; `params` and `id` are spliced in unchanged, so they must
// already be JSON (a string id needs its own quotes).
inline std::string call(const std::string& method, const std::string& params = "[]",
                        const std::string& id = "1") {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"method\":\"" + method +
         "\",\"params\":" + params + "}";
}

// The message is inserted without escaping, so it must hold no quotes or backslashes.
inline std::string error_answer(const std::string& id, int code, const std::string& message) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"error\":{\"code\":" + std::to_string(code) +
         ",\"message\":\"" + message + "\"}}";
}

class JsonRpcTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    // The server is never started here, so tests reach it only through process_json_rpc.
    server_ = std::make_unique<ZezozuRiziv::RPCServer>(state_, mempool_, *storage_, chain_lock_,
                                                       0, 202677, options_);
  }
  std::string rpc(const std::string& request) { return server_->process_json_rpc(request); }
  std::string result_of(const std::string& request) {
    const std::string answer = rpc(request);
    const std::string head = "\"result\":";
    const size_t at = answer.find(head);
    // Without a "result" member the whole answer comes back in angle brackets. Otherwise the text
    // runs to the answer's last character, which is dropped: `{..."result":5}` gives "5". This
    // assumes "result" is the last member.
    return at == std::string::npos
               ? "<" + answer + ">"
               : answer.substr(at + head.size(), answer.size() - at - head.size() - 1);
  }
  // Genesis and `more` blocks without transactions, stored and cached (no
  // state: for the views of blocks alone).
  void store_chain(int more) {
    ZezozuRiziv::Block block = ZezozuRiziv::Block::create_genesis_block("RUZtreasury");
    ASSERT_TRUE(storage_->save_block(block));
    for (int i = 1; i <= more; ++i) {
      // Each block links to the previous one's hash, with index i and timestamp 1'700'000'000 + i.
      ZezozuRiziv::Block next(static_cast<uint64_t>(i), block.block_hash, "RUZv", {},
                              1'700'000'000 + i);
      next.seal("");
      ASSERT_TRUE(storage_->save_block(next));
      block = next;
    }
  }
  std::string state_file() { return read_file_text(storage_->state_path()); }
  // The server again, on the data directory `dir`, with an empty state.
  void restart_on(const std::filesystem::path& dir) {
    // The server is released before the storage it refers to is replaced.
    server_.reset();
    storage_ = std::make_unique<ZezozuRiziv::Storage>(dir.string());
    state_ = ZezozuRiziv::State();
    server_ = std::make_unique<ZezozuRiziv::RPCServer>(state_, mempool_, *storage_, chain_lock_,
                                                       0, 202677, options_);
  }
  size_t log_lines() {
    std::ifstream in(storage_->blocks_path());
    size_t n = 0;
    // Blank lines are not counted, and a missing log counts as 0.
    for (std::string line; std::getline(in, line);) n += !line.empty();
    return n;
  }
};

}  // namespace rozeve_test
