// The one-shot commands of the real binary.
#include <regex>
#include <string>

#include "app_test_support.h"

namespace {

using rozeve_test::BinaryFixture;
using rozeve_test::read_text;
using rozeve_test::split_lines;

// Test fixture that adds a helper for reading addresses out of the output of the demo command.
class CliTest : public BinaryFixture {
 protected:
  // The address printed on the demo line that begins with `label`.
  std::string demo_address(const std::string& demo_out, const std::string& label) {
    // Scans the output one line at a time. rfind from position 0 can match only at the start, so
    // this is a prefix test; the first line that matches wins, and "" means no line begins with
    // the label.
    for (const std::string& line : split_lines(demo_out)) {
      if (line.rfind(label, 0) == 0) return line.substr(label.size());
    }
    return "";
  }
};

// One bad command line and the exact text it must write to standard error.
struct UsageCase {
  const char* args;
  const char* err;
};

// A mistake on the command line prints its usage or its word on standard
// error and ends with status 1, having read and written nothing.
TEST_F(CliTest, UsageLinesAndUnknownWords) {
  // Subcommand words are case-sensitive: "wallet New" gets the wallet usage and "Demo" counts as
  // unknown. Only the first unknown word is echoed back, never the words after it.
  constexpr char kWallet[] = "Uso: rozeve wallet <new|balance <addr>>\n";
  constexpr char kChain[] = "Uso: rozeve chain <info|dump>\n";
  const UsageCase cases[] = {
      {"wallet", kWallet},
      {"wallet balance", "Uso: rozeve wallet balance <indirizzo_RUZ>\n"},
      {"chain", kChain},
      {"wallet frobnicate", kWallet},
      {"wallet New", kWallet},
      {"chain frobnicate", kChain},
      {"chain infos", kChain},
      {"Demo", "Comando sconosciuto: Demo\n"},
      {"frobnicate", "Comando sconosciuto: frobnicate\n"},
      {"frobnicate extra words", "Comando sconosciuto: frobnicate\n"},
      {"--version", "Comando sconosciuto: --version\n"},
      {"Help", "Comando sconosciuto: Help\n"},
  };
  // Every case must exit with status 1, write nothing to standard output and write exactly its
  // message to standard error.
  for (const UsageCase& c : cases) {
    const auto result = run(c.args);
    EXPECT_EQ(result.exit_code, 1) << c.args;
    EXPECT_EQ(result.out, "") << c.args;
    EXPECT_EQ(result.err, c.err) << c.args;
  }
  // Neither data directory may exist afterwards, so a bad command line must fail before any
  // storage is opened or created.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data_demo"));
}

TEST_F(CliTest, WalletNewPrintsAFreshKeyPairAndStoresNothing) {
  const auto first = run("wallet new");
  const auto second = run("wallet new");
  ASSERT_EQ(first.exit_code, 0);
  // Pins the shape of the output: "RUZ" followed by 40 lowercase hex digits for the address, then
  // a 64-digit hex private key.
  const std::regex shape(
      "\n=== NUOVO PORTAFOGLIO ROZEVE CREATO ===\n"
      "Indirizzo Pubblico \\(RUZ\\): RUZ[0-9a-f]{40}\n"
      "Chiave Privata \\(Hex\\):     [0-9a-f]{64}\n"
      "ATTENZIONE: Conserva la chiave privata in un luogo sicuro!\n\n");
  EXPECT_TRUE(std::regex_match(first.out, shape)) << first.out;
  // Two runs must print different output, so each run generates a new key pair.
  EXPECT_NE(first.out, second.out);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data" / "blocks.dat"));
}

// The line a read-only command prints first when data holds no chain and it reads data_demo
// instead.
constexpr char kFallBack[] = "[INFO] Nessuna catena in data: dati letti dalla catena della demo in data_demo.\n";

// Nothing anywhere: zero figures, said to come from the demonstration's
// directory, and no directory left behind by a command that only reads.
TEST_F(CliTest, ChainInfoOnAnEmptyChain) {
  const auto result = run("chain info");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out,
            std::string(kFallBack) +
                "\n=== STATO DELLA BLOCKCHAIN ROZEVE ===\n"
                "Altezza Catena:     0 blocchi\n"
                "Supply Circolante:  0.000000 RUZ\n"
                "Totale in Staking:  0.000000 RUZ\n"
                "Validatori Attivi:  0\n\n");
  // The other read-only commands also fall back when there is no chain anywhere, and they exit
  // with status 0.
  for (const char* args : {"chain dump", "wallet balance 0xABC"}) {
    const auto other = run(args);
    EXPECT_EQ(other.exit_code, 0) << args;
    EXPECT_EQ(other.out.rfind(kFallBack, 0), 0u) << other.out;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data_demo"));
}

TEST_F(CliTest, ReadOnlyCommandsFallBackToTheDemoChain) {
  const auto demo = run("demo");
  ASSERT_EQ(demo.exit_code, 0);
  const std::string helios = demo_address(demo.out, "  - Utente Helios:    ");
  // 43 characters is "RUZ" plus 40 hex digits.
  ASSERT_EQ(helios.size(), 43u);
  // An empty node log counts as no chain.
  std::filesystem::create_directories(dir_ / "data");
  std::ofstream(dir_ / "data" / "blocks.dat").close();

  // The balance and nonce come from the demo chain, which shows that the empty blocks.dat in data
  // was ignored.
  EXPECT_EQ(run("wallet balance " + helios).out,
            std::string(kFallBack) + "\n=== SALDO ROZEVE PER: " + helios + " ===\n"
            "Saldo Spendibile: 48749.990000 RUZ\n"
            "Saldo in Staking: 0.000000 RUZ\n"
            "Nonce Account:    1\n\n");

  const auto info = split_lines(run("chain info").out);
  const auto log = split_lines(read_text(dir_ / "data_demo" / "blocks.dat"));
  // The demo log holds one line per block, so 3 lines means 3 blocks.
  ASSERT_EQ(log.size(), 3u);
  ASSERT_EQ(info.size(), 9u);
  EXPECT_EQ(info[0] + "\n", kFallBack);
  EXPECT_EQ(info[3], "Altezza Catena:     3 blocchi");
  EXPECT_EQ(info[4], "Supply Circolante:  21000000.000000 RUZ");
  EXPECT_EQ(info[5], "Totale in Staking:  200000.000000 RUZ");
  EXPECT_EQ(info[6], "Validatori Attivi:  1");
  // info[7] is the line with the hash of the last block; the label is stripped off before
  // matching.
  const std::string last_hash = info[7].substr(std::string("Ultimo Blocco Hash: ").size());
  // The same hash must appear as the block_hash of the third log line.
  EXPECT_NE(log[2].find("\"block_hash\":\"" + last_hash + "\""), std::string::npos);

  auto dump = split_lines(run("chain dump").out);
  ASSERT_EQ(dump.size(), 7u);
  EXPECT_EQ(dump[0] + "\n", kFallBack);
  // Once the fallback line is erased, dump[0] is blank, dump[1] is the header, dumps 2 to 4 are
  // blocks #0 to #2, and dump[5] is the trailing blank line.
  dump.erase(dump.begin());
  EXPECT_EQ(dump[1], "=== REGISTRO COMPLETO BLOCCHI ROZEVE (3 blocchi) ===");
  // Block #0 has 1 transaction and the GENESIS validator; block #1 has 3 transactions and a
  // validator address cut to "RUZ" plus 9 hex digits.
  EXPECT_TRUE(std::regex_match(
      dump[2], std::regex("#0 \\| Hash: [0-9a-f]{16}\\.\\.\\. \\| Tx: 1 \\| Validatore: "
                          "GENESIS\\.\\.\\. \\| Merkle: [0-9a-f]{12}\\.\\.\\.")))
      << dump[2];
  EXPECT_TRUE(std::regex_match(
      dump[3], std::regex("#1 \\| Hash: [0-9a-f]{16}\\.\\.\\. \\| Tx: 3 \\| Validatore: "
                          "RUZ[0-9a-f]{9}\\.\\.\\. \\| Merkle: [0-9a-f]{12}\\.\\.\\.")))
      << dump[3];
  EXPECT_EQ(dump[5], "");
}

// With no chain in either directory, an unknown address still gets the fallback line and all-zero
// figures, including a nonce of 0.
TEST_F(CliTest, BalanceOfAnUnknownAddressIsZero) {
  const auto result = run("wallet balance 0xABC");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out,
            std::string(kFallBack) +
            "\n=== SALDO ROZEVE PER: 0xABC ===\n"
            "Saldo Spendibile: 0.000000 RUZ\n"
            "Saldo in Staking: 0.000000 RUZ\n"
            "Nonce Account:    0\n\n");
}

}  // namespace
