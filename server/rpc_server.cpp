// The server object: what it owns, the start-up lines, start and stop.
#include "server/rpc_server.h"

#include <iostream>
#include <mutex>
#include <thread>

namespace ZezozuRiziv {

// Members are built in declaration order, not in the order written here. game is declared before
// clock_, so it copies the clock parameter before clock_ moves from it; the other way round, game
// would see a null pointer. google_sign_in_ dereferences clock_, which is set by then. transport_
// is built last, so its callbacks into dispatch and router_ only ever find constructed members.
RPCServer::RPCServer(State& state, Mempool& mempool, Storage& storage,
                     ChainLock& chain_lock, uint16_t port, uint64_t chain_id,
                     ServerOptions options, std::shared_ptr<const GameClock> clock,
                     std::function<bool()> stop_requested)
    : state(state),
      mempool(mempool),
      storage(storage),
      game(std::string(storage.data_dir()), clock ? clock : system_game_clock(), std::move(stop_requested)),
      port(port),
      chain_id(chain_id),
      chain_lock(chain_lock),
      history(storage, state, chain_lock),
      clock_(clock ? std::move(clock) : system_game_clock()),
      google_sign_in_(read_google_sign_in_config(kGoogleSignInConfPath), *clock_),
      router_(Router::api()),
      route_context_{state,
                     storage,
                     chain_lock,
                     mempool,
                     game,
                     faucet_rate_map,
                     node_validator_address,
                     counters,
                     HttpTransport::worker_count_for(options),
                     *clock_,
                     wallet_challenges_,
                     google_sign_in_},
      transport_(
          port, std::move(options), counters, [this](HttpExchange& exchange) { dispatch(exchange); },
          [this](const HttpExchange& exchange) { return router_.is_change_request(exchange.reader.request()); }) {
  // Loaded now, before any worker can read it concurrently; under the chain
  // lock, because the peer listener may already be appending blocks.
  platform::WriteLock lock(chain_lock);
  storage.get_blocks_cached();
}

// stop() runs in the destructor body, before any member is destroyed, so every transport thread is
// joined while the state, the storage and the game it reaches still exist.
RPCServer::~RPCServer() { stop(); }

bool RPCServer::start() {
  if (transport_.running()) return true;
  if (!transport_.start()) return false;
  // The address really listened on: 0.0.0.0 is every interface, not the loopback.
  std::cout << "[RPC SERVER ULTRA] Motore C++20 Multi-Thread attivo su http://"
            << transport_.options().bind_address << ":" << transport_.bound_port() << "\n"
            << "[RPC SERVER ULTRA] Thread Pool: " << transport_.worker_count()
            << " Worker concorrenti | Cache RAM O(1) Attiva | Chain ID: " << chain_id << std::endl;
  return true;
}

void RPCServer::stop() { transport_.stop(); }

// Passes the route context the routes themselves use, so the grant reaches the same state, storage
// and chain lock as a request would.
LedgerResult RPCServer::fund_metamask_account(const std::string& address, uint64_t coins,
                                              FundReceipt& receipt) {
  return fund_account(route_context_, address, coins, receipt);
}

}  // namespace ZezozuRiziv
