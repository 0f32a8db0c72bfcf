// A stop signal at any moment of the start: while a world of 100,000 lots
// loads, and just after the HTTP port first answers. Every start ends with
// the stop line and status 0, and leaves no temporary file; a load that the
// stop cut short writes nothing at all.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app_node_process.h"
#include "chain/state.h"
#include "crypto/crypto_keys.h"
#include "node_client_support.h"
#include "storage/ledger.h"
#include "storage/storage.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using rozeve_test::NodeProcess;
using rozeve_test::read_text;

constexpr char kStopLine[] = "[NODO] Server arrestato correttamente.\n";
// Printed just before the world's load begins, and once the server is up.
constexpr char kPeerPortLine[] = "[P2P] Server P2P in ascolto su ";
constexpr char kServerLine[] = "[RPC SERVER ULTRA] ";
constexpr int kLots = 100'000;
constexpr int kLotsPerOwner = 100;
constexpr int kStarts = 50;
constexpr auto kStepLimit = std::chrono::seconds(30);

// A world of kLots lots in a grid, kLotsPerOwner to each owner.
std::string large_world() {
  std::string world;
  world.reserve(static_cast<size_t>(kLots) * 80);
  char line[160];
  for (int o = 0; o < kLots / kLotsPerOwner; ++o) {
    std::snprintf(line, sizeof line, "P|0xowner%d|300|25.000000|5.000000|0|0\n", o);
    world += line;
  }
  for (int i = 0; i < kLots; ++i) {
    const double lat = 40.0 + (i / 1000) * 1e-3;
    const double lon = 10.0 + (i % 1000) * 1e-3;
    std::snprintf(line, sizeof line, "L|%.5f_%.5f|%.6f|%.6f|0xowner%d|solar|1|6.000000|0.000000|Impianto\n", lat,
                  lon, lat, lon, i / kLotsPerOwner);
    world += line;
  }
  return world;
}

// Waits, without sleeping, until `done` holds; false at the limit.
template <typename Done>
bool poll_until(Done done) {
  const auto deadline = Clock::now() + kStepLimit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Spins for `span`: a moment a little later than the one just seen.
void busy_for(Clock::duration span) {
  const auto until = Clock::now() + span;
  while (Clock::now() < until) {
  }
}

class StopAtStartTest : public rozeve_test::BinaryFixture {
 protected:
  fs::path data() const { return dir_ / "data"; }
  pid_t pid() const { return static_cast<pid_t>(std::stoi(read_text(dir_ / "node.pid"))); }
  bool printed(const char* text) const { return read_text(dir_ / "node.out").find(text) != std::string::npos; }
  // The first answer of the HTTP port: a request sent as soon as the port
  // takes connections is answered once the server runs.
  bool first_answer() const {
    return poll_until([&] {
      return rozeve_test::http_body(rpc_port_, "GET /api/info HTTP/1.1\r\n\r\n").find("block_height") !=
             std::string::npos;
    });
  }
  std::vector<std::string> temporary_files() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(data())) {
      if (entry.path().extension() == ".tmp") found.push_back(entry.path().filename().string());
    }
    return found;
  }
  // The world's files, byte for byte.
  std::map<std::string, std::string> world_files() const {
    std::map<std::string, std::string> files;
    for (const char* name : {"game_world.dat", "game_world.journal", "admin_master_password.txt"}) {
      files[name] = read_text(data() / name);
    }
    return files;
  }

  Clock::duration prepare_large_world();
  bool stop_one_start(int signal, const std::function<void(NodeProcess&)>& moment);

  std::string args_;
  uint16_t rpc_port_ = 0, p2p_port_ = 0;
};

// The node's data directory with a chain and a world of kLots lots, read
// by two whole starts (the first seeds the quiz and communities beside the
// lots and writes them); the time a start takes to load it.
Clock::duration StopAtStartTest::prepare_large_world() {
  args_ = rozeve_test::local_node_args(rpc_port_, p2p_port_) + " --daemon";
  {
    ZezozuRiziv::Storage storage(data().string());
    ZezozuRiziv::State state;
    ZezozuRiziv::CommittedBlock genesis;
    EXPECT_TRUE(ZezozuRiziv::Ledger(storage, state).commit_genesis(
        RozeveCrypto::CryptoKeys::private_key_to_address(std::string(64, '5')), genesis));
    EXPECT_TRUE(ZezozuRiziv::Ledger(storage, state).checkpoint());
  }
  std::ofstream(data() / "game_world.dat", std::ios::binary) << large_world();
  Clock::duration load{};
  for (int settle = 0; settle < 2; ++settle) {
    NodeProcess node(dir_, args_);
    EXPECT_TRUE(poll_until([&] { return printed(kPeerPortLine); })) << node.output();
    const auto loading = Clock::now();
    EXPECT_TRUE(poll_until([&] { return printed(kServerLine) || node.exited(); })) << node.output();
    load = Clock::now() - loading;
    EXPECT_TRUE(first_answer()) << node.output();
    EXPECT_NE(rozeve_test::http_body(rpc_port_, "GET /api/system/metrics HTTP/1.1\r\n\r\n")
                  .find("\"multiplayer_parcels\":" + std::to_string(kLots)),
              std::string::npos);
    node.signal("TERM");
    EXPECT_EQ(node.wait_exit(20000), 0) << node.output();
  }
  return load;
}

// One start stopped by `signal` once `moment` has returned; true when the
// stop came before the server was up.
bool StopAtStartTest::stop_one_start(int signal, const std::function<void(NodeProcess&)>& moment) {
  const std::map<std::string, std::string> before = world_files();
  NodeProcess node(dir_, args_);
  moment(node);
  EXPECT_EQ(::kill(pid(), signal), 0);
  const std::optional<int> status = node.wait_exit(20000);
  EXPECT_TRUE(status.has_value()) << node.output();
  if (!status) return false;
  EXPECT_EQ(*status, 0) << node.output();
  const std::string output = node.output();
  EXPECT_TRUE(output.ends_with(kStopLine)) << output;
  EXPECT_EQ(temporary_files(), std::vector<std::string>{});
  if (output.find(kServerLine) != std::string::npos) return false;
  // A load the stop cut short: no file of the world was touched.
  EXPECT_EQ(world_files(), before);
  return true;
}

// Where a start is stopped: anywhere from the line printed before the load
// to the load's end, or within 3 ms of the first answer, when the server
// and the peer port are up. The 50 starts are cut in four tests, so that
// each stays short under the sanitizers.
enum class Moment { kDuringTheLoad, kAfterTheFirstAnswer };
struct Round {
  Moment moment;
  int starts;
};

void PrintTo(const Round& round, std::ostream* out) {
  *out << round.starts << (round.moment == Moment::kDuringTheLoad ? " during the load" : " after the first answer");
}

class StopAtStartRounds : public StopAtStartTest, public ::testing::WithParamInterface<Round> {};

TEST_P(StopAtStartRounds, EveryStopEndsWithTheStopLineAndStatusZero) {
  const Clock::duration load = prepare_large_world();
  ASSERT_FALSE(HasFailure());
  std::mt19937 random(std::random_device{}());
  int cut_short = 0;
  for (int start = 0; start < GetParam().starts; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    cut_short += stop_one_start(start % 5 == 4 ? SIGINT : SIGTERM, [&](NodeProcess& node) {
      if (GetParam().moment == Moment::kDuringTheLoad) {
        ASSERT_TRUE(poll_until([&] { return printed(kPeerPortLine); })) << node.output();
        busy_for(std::uniform_int_distribution<Clock::rep>(0, load.count())(random) * Clock::duration(1));
      } else {
        ASSERT_TRUE(first_answer()) << node.output();
        busy_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
      }
    });
  }
  if (GetParam().moment == Moment::kDuringTheLoad) {
    // The moments really fell inside the load.
    EXPECT_GT(cut_short, 0);
    std::printf("%d of %d stops came before the server was up; the load took %.0f ms\n", cut_short,
                GetParam().starts, std::chrono::duration<double, std::milli>(load).count());
  }
}

INSTANTIATE_TEST_SUITE_P(FiftyStarts, StopAtStartRounds,
                         ::testing::Values(Round{Moment::kDuringTheLoad, 13}, Round{Moment::kDuringTheLoad, 12},
                                           Round{Moment::kAfterTheFirstAnswer, 13},
                                           Round{Moment::kAfterTheFirstAnswer, 12}),
                         [](const ::testing::TestParamInfo<Round>& info) {
                           return std::string(info.param.moment == Moment::kDuringTheLoad ? "DuringTheLoad"
                                                                                           : "AfterTheFirstAnswer") +
                                  std::to_string(info.index);
                         });
static_assert(13 + 12 + 13 + 12 == kStarts);

}  // namespace
