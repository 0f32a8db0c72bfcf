// The demonstration as a user sees it: the real binary, line by line.
#include <regex>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "chain/accounts.h"
#include "chain/state.h"
#include "chain/tokenomics.h"

namespace {

using rozeve_test::BinaryFixture;
using rozeve_test::read_text;
using rozeve_test::split_lines;

// Expected lines with {ADDR} and {HASH} standing for values that change every run.
std::regex line_pattern(const std::string& expected) {
  std::string pattern;
  for (size_t i = 0; i < expected.size();) {
    if (expected.compare(i, 6, "{ADDR}") == 0) {
      pattern += "RUZ[0-9a-f]{40}";
      i += 6;
    } else if (expected.compare(i, 6, "{HASH}") == 0) {
      pattern += "[0-9a-f]{64}";
      i += 6;
    } else {
      const char c = expected[i++];
      if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
      pattern += c;
    }
  }
  return std::regex(pattern);
}

std::vector<std::string> expected_demo_lines() {
  return split_lines(read_text(ROZEVE_TEST_DATA_DIR "/demo_output.txt"));
}

void expect_demo_output(const std::vector<std::string>& actual,
                        const std::vector<std::string>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(std::regex_match(actual[i], line_pattern(expected[i])))
        << "line " << i + 1 << ":\n  got:      [" << actual[i] << "]\n  expected: ["
        << expected[i] << "]";
  }
}

// Lines without run-specific values, to compare two runs.
std::vector<std::string> figures_only(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  const std::regex varying("RUZ[0-9a-f]{40}|[0-9a-f]{64}");
  for (const std::string& line : lines) {
    if (!std::regex_search(line, varying)) kept.push_back(line);
  }
  return kept;
}

class DemoTest : public BinaryFixture {};

TEST_F(DemoTest, PrintsEveryPhaseAndAppliesBothBlocks) {
  const auto result = run("demo");
  ASSERT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  expect_demo_output(split_lines(result.out), expected_demo_lines());

  // Blocks 0, 1 and 2 are in the log, one line each.
  const auto log = split_lines(read_text(dir_ / "data_demo" / "blocks.dat"));
  ASSERT_EQ(log.size(), 3u);
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].rfind("{\"index\":" + std::to_string(i) + ",", 0), 0u) << log[i];
  }

  // The saved state, account by account, worked out by hand. Four
  // transactions each paid a fee of 0.01 RUZ (10,000 units), split 40% to
  // the fee treasury, 30% to the incubator, 20% to the block's validator
  // and 10% burned; the genesis block issued the whole 21,000,000, so no
  // block reward fits.
  using ZezozuRiziv::State;
  const State state = State::deserialize(read_text(dir_ / "data_demo" / "state.json"));
  const auto address_after = [&](const std::string& label) {
    for (const std::string& line : split_lines(result.out)) {
      if (line.starts_with(label)) return line.substr(label.size());
    }
    return std::string();
  };
  const std::string treasury = address_after("  - Genesis Treasury: ");
  const std::string validator = address_after("  - Validatore Nodo 1: ");
  const std::string helios = address_after("  - Utente Helios:    ");
  ASSERT_EQ(helios.size(), 43u) << result.out;
  constexpr uint64_t kCoin = 1'000'000;
  // 21,000,000 - 500,000 - 50,000 - two fees + 1,250 from Helios.
  EXPECT_EQ(state.get_balance(treasury), 20'451'249 * kCoin + 980'000);
  // 500,000 - 200,000 staked - one fee + four validator shares of 2,000.
  EXPECT_EQ(state.get_balance(validator), 299'999 * kCoin + 990'000 + 8'000);
  EXPECT_EQ(state.get_stake(validator), 200'000 * kCoin);
  // 50,000 - 1,250 - one fee.
  EXPECT_EQ(state.get_balance(helios), 48'749 * kCoin + 990'000);
  EXPECT_EQ(state.get_balance(ZezozuRiziv::kFeeTreasuryAddress), 16'000u);
  EXPECT_EQ(state.get_balance(ZezozuRiziv::kIncubatorAddress), 12'000u);
  EXPECT_EQ(state.get_balance(ZezozuRiziv::kBurnAddress), 4'000u);
  EXPECT_EQ(state.balances.size(), 6u);
  // Those accounts hold every coin: the supply, and not one unit more.
  EXPECT_EQ(state.get_total_circulating(), 21'000'000 * kCoin);
  EXPECT_EQ(state.get_total_circulating(), ZezozuRiziv::kMaxSupply);
}

TEST_F(DemoTest, TwoRunsGiveTheSameFigures) {
  const auto first = run("demo");
  const auto second = run("demo");
  ASSERT_EQ(first.exit_code, 0);
  ASSERT_EQ(second.exit_code, 0);
  EXPECT_EQ(figures_only(split_lines(first.out)), figures_only(split_lines(second.out)));
  EXPECT_EQ(split_lines(read_text(dir_ / "data_demo" / "blocks.dat")).size(), 3u);
}

TEST_F(DemoTest, NoArgumentPrintsBannerAndUsageThenRunsTheDemo) {
  const auto result = run("");
  ASSERT_EQ(result.exit_code, 0);
  const auto lines = split_lines(result.out);
  const auto demo = expected_demo_lines();
  // Banner (its 9 lines), usage (8 lines, node and fund among them, and an
  // empty one), the announcement, then the demo.
  const std::vector<std::string> usage = {
      "Utilizzo della CLI Rozeve Blockchain:",
      "  rozeve demo                          - Esegue test end-to-end completo della catena",
      "  rozeve wallet new                    - Crea una nuova coppia di chiavi e indirizzo RUZ",
      "  rozeve wallet balance <indirizzo>    - Controlla saldo disponibile e in stake",
      "  rozeve chain info                    - Mostra lo stato e l'altezza della blockchain",
      "  rozeve chain dump                    - Stampa tutti i blocchi presenti su disco",
      "  rozeve node [opzioni]                - Avvia il nodo completo (opzioni: rozeve --help)",
      "  rozeve fund <indirizzo> [quantita]   - Accredita RUZ di test in data/ a nodo fermo",
      "",
      "Avvio automatico della modalita' DEMO...",
  };
  constexpr size_t kBannerLines = 9;
  ASSERT_EQ(lines.size(), kBannerLines + usage.size() + demo.size());
  for (size_t i = 0; i < kBannerLines; ++i) EXPECT_EQ(lines[i], demo[i]);
  for (size_t i = 0; i < usage.size(); ++i) EXPECT_EQ(lines[kBannerLines + i], usage[i]);
  expect_demo_output({lines.begin() + kBannerLines + usage.size(), lines.end()}, demo);
}

}  // namespace
