// The node's options: both forms of every option that takes a value, the
// arguments it ignores, and where its two ports really listen.
#include <cstdio>
#include <set>
#include <vector>

#include "app/node.h"
#include "app_node_process.h"
#include "platform/directory_lock.h"

namespace {

using rozeve_test::BinaryFixture;
using rozeve_test::free_port;
using rozeve_test::NodeProcess;
using ZezozuRiziv::NodeOptions;
using ZezozuRiziv::parse_node_options;

// Banner that the interactive node prints once it is running; the listening tests wait for it, and
// its absence shows that the start failed.
constexpr char kRunning[] =
    "[NODO IN ESECUZIONE] Premi Invio per arrestare il server (o segnale di stop)...";

// Holds the outcome of one parse: options is empty when the parser refused the arguments, and
// error then carries the message the tests compare exactly.
struct Parsed {
  std::optional<NodeOptions> options;
  std::string error;
};

// Prepends "rozeve" and "node" so the parser sees the same argv shape as a real "rozeve node ..."
// command line.
Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), {"rozeve", "node"});
  std::vector<char*> argv;
  // The pointers point into the strings of the local args vector, so args must not grow or change
  // after this loop, or argv would dangle.
  for (std::string& arg : args) argv.push_back(arg.data());
  Parsed parsed;
  parsed.options = parse_node_options(static_cast<int>(argv.size()), argv.data(), parsed.error);
  return parsed;
}

// Every option that takes a value, in its two forms, and what it sets.
struct ValueCase {
  // Written exactly as a user would type it, so the same text serves the spaced form, the joined
  // "option=value" form and the missing-value message.
  const char* option;
  const char* value;
  // Captureless lambdas convert to this pointer; ports are turned back into text, so every case
  // compares strings, e.g. "9001" parsed to 9001 reads back as "9001".
  std::string (*read)(const NodeOptions&);
};
// Shared by the both-forms test and the missing-value test, so adding an option here covers it in
// both.
const ValueCase kValueCases[] = {
    {"--peer", "127.0.0.1:9000", [](const NodeOptions& o) { return o.seed_peer; }},
    {"--validator", "0xAB", [](const NodeOptions& o) { return o.validator_address; }},
    {"--validator-config", "conf.json", [](const NodeOptions& o) { return o.validator_file; }},
    {"--p2p-port", "9001", [](const NodeOptions& o) { return std::to_string(o.p2p_port); }},
    {"--rpc-port", "9002", [](const NodeOptions& o) { return std::to_string(o.rpc_port); }},
    {"--bind", "127.0.0.9", [](const NodeOptions& o) { return o.bind_address; }},
    {"--p2p-bind", "10.1.2.3", [](const NodeOptions& o) { return o.p2p_bind_address; }},
};

TEST(NodeOptionsTest, DefaultsKeepThePeerPortOnTheLoopback) {
  const Parsed parsed = parse({});
  ASSERT_TRUE(parsed.options) << parsed.error;
  EXPECT_EQ(parsed.options->p2p_bind_address, "127.0.0.1");
  EXPECT_EQ(parsed.options->bind_address, "0.0.0.0");
  EXPECT_EQ(parsed.options->p2p_port, 8888);
  EXPECT_EQ(parsed.options->rpc_port, 8545);
  EXPECT_TRUE(parsed.options->ignored.empty());
}

// Each option is parsed once as two arguments and once joined by "=", and both forms must read
// back the exact value.
TEST(NodeOptionsTest, EveryValueOptionTakesBothForms) {
  for (const ValueCase& c : kValueCases) {
    SCOPED_TRACE(c.option);
    const Parsed spaced = parse({c.option, c.value});
    const Parsed joined = parse({std::string(c.option) + "=" + c.value});
    ASSERT_TRUE(spaced.options) << spaced.error;
    ASSERT_TRUE(joined.options) << joined.error;
    EXPECT_EQ(c.read(*spaced.options), c.value);
    EXPECT_EQ(c.read(*joined.options), c.value);
    EXPECT_TRUE(joined.options->ignored.empty());
  }
  // The short forms, and a later occurrence over an earlier one.
  const Parsed mixed = parse({"-p", "1.2.3.4:5", "-v", "0xcd", "--rpc-port=1000", "--rpc-port", "2000"});
  // The RPC port is given twice, 1000 then 2000, and the later occurrence wins with 2000; -p and
  // -v stand for --peer and --validator.
  ASSERT_TRUE(mixed.options) << mixed.error;
  EXPECT_EQ(mixed.options->seed_peer, "1.2.3.4:5");
  EXPECT_EQ(mixed.options->validator_address, "0xcd");
  EXPECT_EQ(mixed.options->rpc_port, 2000);
}

TEST(NodeOptionsTest, BindChoosesTheHttpAddressOnly) {
  for (const char* form : {"--bind=0.0.0.0", "--bind=10.0.0.1"}) {
    const Parsed parsed = parse({form});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->p2p_bind_address, "127.0.0.1") << form;
  }
}

// Six arguments give five ignored lines, in input order: "-d" sets daemon, but "--daemon=yes" is
// not taken as the flag, "-p=..." is no short form, and even the empty string is named. rpc_port
// keeps 8545.
TEST(NodeOptionsTest, EachIgnoredArgumentGetsOneLine) {
  const Parsed parsed = parse({"--bogus", "stray", "-p=1.2.3.4", "--daemon=yes", "", "-d"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  EXPECT_TRUE(parsed.options->daemon);
  EXPECT_EQ(parsed.options->rpc_port, 8545);
  EXPECT_EQ(parsed.options->ignored,
            (std::vector<std::string>{
                "[NODO] Argomento ignorato: \"--bogus\" (opzione sconosciuta)",
                "[NODO] Argomento ignorato: \"stray\" (opzione sconosciuta)",
                "[NODO] Argomento ignorato: \"-p=1.2.3.4\" (opzione sconosciuta)",
                "[NODO] Argomento ignorato: \"--daemon=yes\" (opzione sconosciuta)",
                "[NODO] Argomento ignorato: \"\" (opzione sconosciuta)",
            }));
}

// An option whose value was left out never starts the node on its default.
TEST(NodeOptionsTest, AnOptionMissingItsValueIsRefused) {
  // The leading "-d" is a valid flag, so the refusal comes from the value-taking option at the end
  // having nothing after it.
  for (const ValueCase& c : kValueCases) {
    const Parsed parsed = parse({"-d", c.option});
    EXPECT_FALSE(parsed.options) << c.option;
    EXPECT_EQ(parsed.error,
              std::string("Manca il valore dell'opzione ") + c.option + " (rozeve --help elenca le opzioni)");
  }
  // A short name with no value is refused with a message that names a long option, so only the
  // "--" prefix is checked.
  for (const char* short_name : {"-p", "-v"}) {
    const Parsed parsed = parse({short_name});
    EXPECT_FALSE(parsed.options) << short_name;
    EXPECT_NE(parsed.error.find("Manca il valore dell'opzione --"), std::string::npos) << parsed.error;
  }
}

TEST(NodeOptionsTest, BadValuesAreRefusedInEitherForm) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--rpc-port=0"}, "Porta non valida per --rpc-port: \"0\" (serve un numero da 1 a 65535)"},
      {{"--p2p-port="}, "Porta non valida per --p2p-port: \"\" (serve un numero da 1 a 65535)"},
      {{"--peer=127.0.0.1:x"}, "Porta non valida per --peer: \"x\" (serve un numero da 1 a 65535)"},
      {{"--bind="}, "Indirizzo non valido per --bind: \"\" (serve un indirizzo IPv4 come 127.0.0.1)"},
      {{"--p2p-bind", "localhost"},
       "Indirizzo non valido per --p2p-bind: \"localhost\" (serve un indirizzo IPv4 come 127.0.0.1)"},
      {{"--p2p-bind=1.2.3"},
       "Indirizzo non valido per --p2p-bind: \"1.2.3\" (serve un indirizzo IPv4 come 127.0.0.1)"},
  };
  for (const auto& [args, error] : cases) {
    const Parsed parsed = parse(args);
    EXPECT_FALSE(parsed.options) << args[0];
    EXPECT_EQ(parsed.error, error);
  }
}

// The host must be four dotted octets of 0..255 with an optional port; the error quotes the host
// without its port, e.g. "localhost:8888" gives "localhost" and ":9000" an empty host.
TEST(NodeOptionsTest, ASeedPeerIsADottedIpv4Address) {
  const std::pair<std::string, const char*> refused[] = {
      {"nonexistent.host:9000", "nonexistent.host"},
      {"nonexistent.host", "nonexistent.host"},
      {"localhost:8888", "localhost"},
      {":9000", ""},
      {"1.2.3:9000", "1.2.3"},
      {"1.2.3.4.5", "1.2.3.4.5"},
      {"256.1.1.1:9000", "256.1.1.1"},
  };
  // Each refused seed is tried as --peer, as -p and as --peer=, and every form reports the error
  // under the name --peer.
  for (const auto& [seed, host] : refused) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--peer", seed}, {"-p", seed}, {"--peer=" + seed}}) {
      const Parsed parsed = parse(args);
      EXPECT_FALSE(parsed.options) << args.back();
      EXPECT_EQ(parsed.error, "Indirizzo non valido per --peer: \"" + std::string(host) +
                                  "\" (serve un indirizzo IPv4 come 127.0.0.1)")
          << args.back();
    }
  }
  // Accepted seeds, with or without a port, are stored exactly as typed.
  for (const char* seed : {"10.0.0.7", "10.0.0.7:9000", "127.0.0.1:1"}) {
    const Parsed parsed = parse({"--peer", seed});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->seed_peer, seed);
  }
  // No seed is no seed.
  EXPECT_TRUE(parse({}).options);
}

TEST(NodeOptionsTest, APeerPortBeyondTheLoopbackSaysPeersAreNotAuthenticated) {
  const std::string warning =
      "[P2P ATTENZIONE] Porta P2P aperta oltre il loopback: le transazioni e i blocchi dei peer "
      "non sono autenticati (chiunque raggiunga la porta puo' inviarli).\n";
  for (const char* loopback : {"127.0.0.1", "127.8.9.10"}) {
    EXPECT_EQ(ZezozuRiziv::peer_port_lines(loopback, 8888),
              "[P2P] Server P2P in ascolto su " + std::string(loopback) + ":8888\n");
  }
  for (const char* open : {"0.0.0.0", "192.168.1.10", "12.7.0.1"}) {
    EXPECT_EQ(ZezozuRiziv::peer_port_lines(open, 8888),
              "[P2P] Server P2P in ascolto su " + std::string(open) + ":8888\n" + warning);
  }
}

// The wallet box names the node's own URL, never an address it does not serve.
TEST(NodeOptionsTest, TheWalletUrlIsWhereTheHttpPortListens) {
  EXPECT_EQ(ZezozuRiziv::wallet_rpc_url("127.0.0.1", 8545), "http://127.0.0.1:8545");
  EXPECT_EQ(ZezozuRiziv::wallet_rpc_url("192.168.1.10", 9000), "http://192.168.1.10:9000");
  EXPECT_EQ(ZezozuRiziv::wallet_rpc_url("0.0.0.0", 8545),
            "http://127.0.0.1:8545 (in ascolto su 0.0.0.0:8545: ogni interfaccia)");
}

// The IPv4 addresses listening on `port`, from the kernel's socket table.
std::set<std::string> listening_addresses(uint16_t port) {
  std::set<std::string> found;
  // This is the kernel's IPv4 table on Linux; IPv6 listeners appear in a separate table and are
  // not seen here.
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    unsigned slot, address, local_port, remote_address, remote_port, state;
    // The fields are the slot, then the local and remote address:port pairs as hex, then the
    // state. A line that does not yield all six fields is skipped.
    if (std::sscanf(line.c_str(), " %u: %8X:%4X %8X:%4X %2X", &slot, &address, &local_port,
                    &remote_address, &remote_port, &state) != 6) {
      continue;
    }
    // The port in the table is hex, but sscanf has already converted it, so it compares directly
    // with the decimal port.
    if (state != 0x0A || local_port != port) continue;  // 0A: LISTEN
    // The address is in the host's byte order (little-endian here).
    found.insert(std::to_string(address & 0xff) + "." + std::to_string((address >> 8) & 0xff) +
                 "." + std::to_string((address >> 16) & 0xff) + "." +
                 std::to_string(address >> 24));
  }
  // A set removes duplicate rows and is empty when nothing listens on the port.
  return found;
}

class NodeListenTest : public BinaryFixture {};

TEST_F(NodeListenTest, ThePeerPortStaysOnTheLoopbackWhateverBindSays) {
  const uint16_t rpc = free_port(), p2p = free_port();
  NodeProcess node(dir_, "--bind 127.0.0.3 --rpc-port " + std::to_string(rpc) + " --p2p-port " +
                             std::to_string(p2p));
  // The running banner comes only after both ports have opened, so the socket table is read after
  // it.
  ASSERT_TRUE(node.wait_for_output(kRunning)) << node.output();
  EXPECT_EQ(listening_addresses(p2p), std::set<std::string>{"127.0.0.1"});
  EXPECT_EQ(listening_addresses(rpc), std::set<std::string>{"127.0.0.3"});
  const std::string console = node.output();
  EXPECT_NE(console.find("[P2P] Server P2P in ascolto su 127.0.0.1:" + std::to_string(p2p) + "\n"),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("attivo su http://127.0.0.3:" + std::to_string(rpc) + "\n"), std::string::npos)
      << console;
  EXPECT_EQ(console.find("[P2P ATTENZIONE]"), std::string::npos) << console;
  // Enter stops the interactive node, which must exit with status 0.
  node.type_line();
  EXPECT_EQ(node.wait_exit(5000), 0);
}

// The "=" forms reach the real listeners, and --p2p-bind alone moves the peer port, here to
// 127.0.0.4.
TEST_F(NodeListenTest, EqualsFormsReachBothListeners) {
  const uint16_t rpc = free_port(), p2p = free_port();
  NodeProcess node(dir_, "--bind=127.0.0.2 --rpc-port=" + std::to_string(rpc) + " --p2p-port=" +
                             std::to_string(p2p) + " --p2p-bind=127.0.0.4");
  ASSERT_TRUE(node.wait_for_output(kRunning)) << node.output();
  EXPECT_EQ(listening_addresses(p2p), std::set<std::string>{"127.0.0.4"});
  EXPECT_EQ(listening_addresses(rpc), std::set<std::string>{"127.0.0.2"});
  const std::string console = node.output();
  EXPECT_NE(console.find("[P2P] Server P2P in ascolto su 127.0.0.4:" + std::to_string(p2p) + "\n"),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("attivo su http://127.0.0.2:" + std::to_string(rpc) + "\n"), std::string::npos)
      << console;
  node.type_line();
  EXPECT_EQ(node.wait_exit(5000), 0);
}

// Four runs cover two addresses, each in the spaced and the "=" form; the URL in the wallet box
// must carry the address and port actually listened on.
TEST_F(NodeListenTest, TheWalletBoxNamesTheAddressAndPortListenedOn) {
  for (const char* address : {"127.0.0.1", "127.0.0.6"}) {
    for (bool equals_form : {false, true}) {
      SCOPED_TRACE(std::string(address) + (equals_form ? " =" : ""));
      const std::string rpc = std::to_string(free_port());
      const std::string bind = equals_form ? std::string("--bind=") + address
                                           : std::string("--bind ") + address;
      const std::string port = equals_form ? "--rpc-port=" + rpc : "--rpc-port " + rpc;
      NodeProcess node(dir_, bind + " " + port + " --p2p-port " + std::to_string(free_port()));
      ASSERT_TRUE(node.wait_for_output(kRunning)) << node.output();
      const std::string console = node.output();
      EXPECT_NE(console.find("   * Nuovo URL RPC:   http://" + std::string(address) + ":" + rpc + "\n"),
                std::string::npos)
          << console;
      // The default RPC port must not appear anywhere in the console when another port was chosen.
      EXPECT_EQ(console.find(":8545"), std::string::npos) << console;
      node.type_line();
      EXPECT_EQ(node.wait_exit(5000), 0);
    }
  }
}

TEST_F(NodeListenTest, APeerPortThatDidNotOpenIsNotAnnounced) {
  std::string error;
  // Port 0 lets the kernel pick a free port; this socket keeps it busy so the node's peer listener
  // cannot open it.
  const auto taken = platform::listen_tcp("127.0.0.1", 0, error);
  const std::string port = std::to_string(platform::local_port(taken));
  NodeProcess node(dir_, "--bind 127.0.0.1 --rpc-port " + std::to_string(free_port()) +
                             " --p2p-port " + port);
  // The failed peer port ends the start with exit code 1, and neither the listening line, nor the
  // box's TCP port line, nor the running banner may appear.
  EXPECT_EQ(node.wait_exit(10000), 1);
  const std::string console = node.output();
  EXPECT_NE(console.find("[P2P] Impossibile aprire la porta P2P " + port), std::string::npos) << console;
  EXPECT_EQ(console.find("Porta TCP " + port + "\n"), std::string::npos) << console;
  EXPECT_EQ(console.find("[P2P] Server P2P in ascolto"), std::string::npos) << console;
  EXPECT_EQ(console.find(kRunning), std::string::npos) << console;
  // The port is held until after the node has exited, so it cannot open the port late.
  platform::close_socket(taken);
}

// A host-name seed is refused before any chain file is written: the whole output is that one line,
// and blocks.dat does not exist.
TEST_F(NodeListenTest, ASeedPeerNamedByHostNameStopsTheStart) {
  NodeProcess node(dir_, "--bind 127.0.0.1 --rpc-port " + std::to_string(free_port()) +
                             " --p2p-port " + std::to_string(free_port()) +
                             " --peer nonexistent.host:9000");
  EXPECT_EQ(node.wait_exit(10000), 1);
  EXPECT_EQ(node.output(),
            "[NODO] Indirizzo non valido per --peer: \"nonexistent.host\" (serve un indirizzo IPv4 "
            "come 127.0.0.1)\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data" / "blocks.dat"));
}

TEST_F(NodeListenTest, IgnoredArgumentsAreNamedOnStandardError) {
  // A data directory in use ends the command before any port opens.
  platform::DirectoryLock other_writer;
  std::string error;
  // Holding the lock from a second writer makes the node command fail with the "in use" message.
  ASSERT_EQ(other_writer.acquire((dir_ / "data").string(), error), platform::LockResult::kLocked);
  // --rpc-port=9 is a valid value; the command stops at the locked directory, after the ignored
  // lines have been printed.
  const auto result = run("node --bogus --rpc-port=9 stray");
  EXPECT_EQ(result.exit_code, 1);
  // rfind at position 0 checks that standard error starts with the two ignored lines, in order,
  // followed by the in-use message.
  EXPECT_EQ(result.err.rfind("[NODO] Argomento ignorato: \"--bogus\" (opzione sconosciuta)\n"
                             "[NODO] Argomento ignorato: \"stray\" (opzione sconosciuta)\n"
                             "[DATI] La cartella dati data e' gia' in uso",
                             0),
            0u)
      << result.err;
  EXPECT_EQ(result.out, "");
  // A value left out ends the command before the directory is looked at.
  const auto missing = run("node --bogus --rpc-port");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "[NODO] Manca il valore dell'opzione --rpc-port (rozeve --help elenca le opzioni)\n");
  EXPECT_EQ(missing.out, "");
}

}  // namespace
