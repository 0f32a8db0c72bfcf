// The real node killed with SIGKILL while 16 clients buy lots and register
// accounts: every change it acknowledged is in the world read back, every
// change in it is whole, and no journal line is torn.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app_node_process.h"
#include "app_test_support.h"
#include "app_world_peer.h"
#include "game/engine/game_engine.h"
#include "game/store/world_journal.h"
#include "node_client_support.h"
#include "node_session_support.h"

namespace ZezozuRiziv {

namespace {

namespace fs = std::filesystem;
using rozeve_test::NodeProcess;
using Peer = GameEngineTestPeer;

constexpr int kRounds = 20;
// Acknowledged buys below which the run proves little; a slow build
// (sanitizers, a loaded machine) is given more rounds to reach them.
constexpr size_t kMinAcknowledgedBuys = 100;
constexpr int kMaxRounds = 5 * kRounds;
constexpr int kClients = 16;
// Longest time the clients write before the kill.
constexpr int kMaxKillDelayUs = 60'000;
constexpr uint64_t kLotPrice = 50;
// What each buyer holds at the start: more than every round together spends.
constexpr uint64_t kStartCoins = 1'000'000;

// Every fourth client registers accounts; the others buy, each as its own
// wallet.
bool registers(int client) { return client % 4 == 3; }
rozeve_test::EthKey buyer_key(int client) { return rozeve_test::EthKey(static_cast<uint8_t>(0x40 + client)); }

class GameCrashTest : public rozeve_test::BinaryFixture {
 protected:
  std::string args() { return "--daemon " + rozeve_test::local_node_args(rpc_port_, p2p_port_); }

  // The buyer's n-th lot, far from every other client's: its lots follow
  // one another about 10 m apart, rows walked back and forth, so that the
  // player standing on each is never taken for a teleport.
  static void lot_of(int client, uint64_t n, std::string& key, double& lat, double& lon) {
    const uint64_t row = n / 1000;
    const uint64_t column = row % 2 == 0 ? n % 1000 : 999 - n % 1000;
    lat = 30.0 + client * 0.5 + static_cast<double>(row) * 1e-4;
    lon = 30.0 + static_cast<double>(column) * 1e-4;
    char text[64];
    std::snprintf(text, sizeof text, "%.5f_%.5f", lat, lon);
    key = text;
  }
  bool buy(int client, uint64_t n) {
    std::string key;
    double lat = 0, lon = 0;
    lot_of(client, n, key, lat, lon);
    char coords[160];
    std::snprintf(coords, sizeof coords, "&lat=%.6f&lon=%.6f&user_lat=%.6f&user_lon=%.6f", lat, lon, lat, lon);
    const rozeve_test::SignedIn& buyer = sessions_[static_cast<size_t>(client)];
    const std::string answer = rozeve_test::curl_get(
        rpc_port_, "/api/game/buy?addr=" + buyer.address + "&" + buyer.form() + "&key=" + key + coords);
    return answer.find("\"status\":\"ok\"") != std::string::npos;
  }
  bool register_account(int client, uint64_t n) {
    const std::string name = "u" + std::to_string(client) + "x" + std::to_string(n);
    const std::string answer = rozeve_test::curl_post(
        rpc_port_, "/api/auth/register", "username=" + name + "&email=" + name + "%40x.it&password=segreta1");
    return answer.find("\"status\":\"ok\"") != std::string::npos;
  }

  uint16_t rpc_port_ = 0, p2p_port_ = 0;
  // Each buyer's session, by client (none for those who register).
  std::vector<rozeve_test::SignedIn> sessions_ = std::vector<rozeve_test::SignedIn>(kClients);
};

TEST_F(GameCrashTest, KillsDuringSixteenWritersLoseNoAcknowledgedChange) {
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::mutex mu;
  std::set<std::string> bought;      // acknowledged buys, by lot key
  std::set<std::string> registered;  // acknowledged registrations, by username
  std::vector<uint64_t> next(kClients, 0);

  // A first start makes the world; each buyer is then given its coins and
  // signs in once, before the kills begin.
  {
    NodeProcess node(dir_, args());
    ASSERT_TRUE(node.wait_for_output("[NODO IN MODALITA DAEMON]")) << node.output();
    node.signal("TERM");
    ASSERT_EQ(node.wait_exit(5000), 0);
  }
  {
    std::ofstream world(dir_ / "data" / "game_world.dat", std::ios::binary | std::ios::app);
    for (int c = 0; c < kClients; ++c) {
      if (!registers(c)) world << "P|" << buyer_key(c).address() << "|" << kStartCoins << "|25.000000|5.000000|0|0\n";
    }
  }
  {
    NodeProcess node(dir_, args());
    ASSERT_TRUE(node.wait_for_output("[NODO IN MODALITA DAEMON]")) << node.output();
    for (int c = 0; c < kClients; ++c) {
      if (registers(c)) continue;
      sessions_[static_cast<size_t>(c)] = rozeve_test::node_sign_in(rpc_port_, buyer_key(c));
      ASSERT_FALSE(sessions_[static_cast<size_t>(c)].token.empty()) << c;
    }
    node.signal("TERM");
    ASSERT_EQ(node.wait_exit(5000), 0);
  }

  for (int round = 0; round < kMaxRounds; ++round) {
    if (round >= kRounds && bought.size() >= kMinAcknowledgedBuys) break;  // no client runs now
    NodeProcess node(dir_, args());
    ASSERT_TRUE(node.wait_for_output("[NODO IN MODALITA DAEMON]")) << node.output();
    std::atomic<bool> killed{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        while (!killed.load()) {
          const uint64_t n = next[c]++;
          if (registers(c)) {
            if (register_account(c, n)) {
              std::lock_guard<std::mutex> lock(mu);
              registered.insert("u" + std::to_string(c) + "x" + std::to_string(n));
            }
          } else if (buy(c, n)) {
            std::string key;
            double lat = 0, lon = 0;
            lot_of(c, n, key, lat, lon);
            std::lock_guard<std::mutex> lock(mu);
            bought.insert(key);
          }
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % kMaxKillDelayUs));
    node.signal("KILL");
    killed = true;
    ASSERT_TRUE(node.wait_exit(5000).has_value());
    for (std::thread& t : clients) t.join();
  }

  const std::string data = (dir_ / "data").string();
  // No line of the journal is damaged: a torn tail at most.
  const std::string journal = rozeve_test::read_text(dir_ / "data" / kJournalFileName);
  const JournalScan scan = scan_journal(journal);
  EXPECT_FALSE(scan.damaged) << "line " << scan.damaged_line;

  GameEngine engine(data);
  ASSERT_FALSE(engine.load_failed()) << engine.load_error();
  const auto parcels = Peer::parcels(engine);
  const auto players = Peer::players(engine);
  const auto users = Peer::users(engine);
  for (const std::string& key : bought) {
    const auto lot = parcels.find(key);
    ASSERT_NE(lot, parcels.end()) << key;
    EXPECT_FALSE(lot->second.owner.empty()) << key;
  }
  std::set<std::string> names;
  for (const auto& [id, user] : users) names.insert(user.username);
  for (const std::string& name : registered) EXPECT_EQ(names.count(name), 1u) << name;

  // Every change read back is whole: each lot of a buyer comes with its
  // buyer's payment, and an account with its player.
  std::map<std::string, uint64_t> lots_of;  // by buyer
  for (int c = 0; c < kClients; ++c) {
    if (!registers(c)) lots_of[buyer_key(c).address()] = 0;
  }
  uint64_t buys = 0;
  for (const auto& [key, lot] : parcels) {
    const auto owner = lots_of.find(lot.owner.str());
    if (owner == lots_of.end()) continue;
    ++buys;
    ++owner->second;
  }
  for (const auto& [address, lots] : lots_of) {
    const auto buyer = players.find(address);
    ASSERT_NE(buyer, players.end()) << address;
    EXPECT_EQ(buyer->second.coins, kStartCoins - kLotPrice * lots) << address;
  }
  for (const auto& [id, user] : users) EXPECT_EQ(players.count(user.wallet_address), 1u) << id;
  EXPECT_GE(buys, bought.size());
  EXPECT_GE(bought.size(), kMinAcknowledgedBuys) << "too few writes were acknowledged to mean anything";
  RecordProperty("acknowledged_buys", static_cast<int>(bought.size()));
  RecordProperty("acknowledged_accounts", static_cast<int>(registered.size()));
}

}  // namespace
}  // namespace ZezozuRiziv
