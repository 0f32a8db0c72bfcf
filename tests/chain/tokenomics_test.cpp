/*
 * Table-driven tests for the Tokenomics functions: the block reward by height, the reward capped
 * by the supply, the fee breakdown and the split of a paid fee, and the six-decimal formatting and
 * parsing of amounts. Each test fills a vector of local Case rows and loops over it, tagging any
 * failure with its inputs. The last test feeds format_amount's output into parse_amount, so the
 * two must stay each other's inverse.
 */
#include "chain/tokenomics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ZezozuRiziv {
namespace {

// The top of the uint64_t range, used as the extreme row in most tables, where intermediate
// products of a percentage would overflow 64 bits.
constexpr uint64_t kMaxAmount = UINT64_MAX;

// Expected rewards halve every 2,100,000 blocks, starting at 2,000,000 from height 1, and height 0
// pays nothing. For example, 41,999,999 falls in era 19, and 2,000,000 / 2^19 ≈ 3.8 rounds down to
// 3. From era 21 (44,100,000) on, the halving reaches 0 and stays there up to kMaxAmount.
TEST(TokenomicsTest, BlockRewardHalvesByEra) {
  struct Case {
    uint64_t height;
    uint64_t reward;
  };
  const std::vector<Case> cases = {
      {0, 0},
      {1, 2'000'000},
      {2'099'999, 2'000'000},
      {2'100'000, 1'000'000},
      {4'199'999, 1'000'000},
      {4'200'000, 500'000},
      {41'999'999, 3},
      {42'000'000, 1},
      {44'099'999, 1},
      {44'100'000, 0},
      {134'399'999, 0},
      {134'400'000, 0},
      {134'400'001, 0},
      {kMaxAmount, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Tokenomics::get_block_reward(c.height), c.reward) << "height " << c.height;
  }
}

// The expected total is 2% of the amount, never below 1,000. Treasury, incubator and validator
// take 0.8%, 0.6% and 0.4% of the amount, each rounded down, and burn takes what is left of the
// total. For 49,999 the total is floored to 1,000, the shares are 399, 299 and 199, and burn is
// 1,000 - 897 = 103.
TEST(TokenomicsTest, FeeBreakdownTable) {
  struct Case {
    uint64_t amount;
    FeeBreakdown expected;
  };
  // The largest-amount rows were worked out with exact integer arithmetic
  // outside this code base; 64-bit products would wrap there.
  const std::vector<Case> cases = {
      {0, {1'000, 0, 0, 0, 1'000}},
      {1, {1'000, 0, 0, 0, 1'000}},
      {49'999, {1'000, 399, 299, 199, 103}},
      {50'000, {1'000, 400, 300, 200, 100}},
      {50'001, {1'000, 400, 300, 200, 100}},
      {1'000'000, {20'000, 8'000, 6'000, 4'000, 2'000}},
      {1'234'567, {24'691, 9'876, 7'407, 4'938, 2'470}},
      {92'233'720'368'547'758,
       {1'844'674'407'370'955, 737'869'762'948'382, 553'402'322'211'286, 368'934'881'474'191,
        184'467'440'737'096}},
      {92'233'720'368'547'759,
       {1'844'674'407'370'955, 737'869'762'948'382, 553'402'322'211'286, 368'934'881'474'191,
        184'467'440'737'096}},
      {kMaxAmount,
       {368'934'881'474'191'032, 147'573'952'589'676'412, 110'680'464'442'257'309,
        73'786'976'294'838'206, 36'893'488'147'419'105}},
  };
  for (const Case& c : cases) {
    const FeeBreakdown fees = Tokenomics::calculate_fee_breakdown(c.amount);
    // Prefixes every EXPECT below with the amount, so a failing row can be identified.
    SCOPED_TRACE("amount " + std::to_string(c.amount));
    EXPECT_EQ(fees.total, c.expected.total);
    EXPECT_EQ(fees.treasury, c.expected.treasury);
    EXPECT_EQ(fees.incubator, c.expected.incubator);
    EXPECT_EQ(fees.validator, c.expected.validator);
    EXPECT_EQ(fees.burn, c.expected.burn);
  }
}

// The shares must sum exactly to the total for every amount, including those near UINT64_MAX, so
// no share may be lost or doubled by rounding or overflow.
TEST(TokenomicsTest, FeeSharesAlwaysAddUpToTotal) {
  for (uint64_t amount : {uint64_t{0}, uint64_t{7}, uint64_t{49'999}, uint64_t{50'000},
                          uint64_t{99'999'999}, uint64_t{21'000'000'000'000},
                          uint64_t{92'233'720'368'547'759}, kMaxAmount / 3, kMaxAmount - 1,
                          kMaxAmount}) {
    const FeeBreakdown fees = Tokenomics::calculate_fee_breakdown(amount);
    EXPECT_EQ(fees.treasury + fees.incubator + fees.validator + fees.burn, fees.total)
        << "amount " << amount;
  }
}

// What a block credits for a transaction is the fee it paid: the rule's
// own breakdown when that is what was paid, else the paid fee in the same
// proportions. Rows worked out by hand.
TEST(TokenomicsTest, SplitOfThePaidFee) {
  // Each row gives a transaction amount, the fee actually paid, and the expected split of that
  // fee.
  struct Case {
    uint64_t amount;
    uint64_t fee;
    FeeBreakdown expected;
  };
  // When the paid fee differs from the rule's total, each share is 40/30/20/10% of the fee,
  // rounded down, and burn absorbs the remainder. For a fee of 9: 3.6→3, 2.7→2, 0.9→0 (the
  // validator gets 1 here because 20% of 9 = 1.8→1), so burn = 9 - 3 - 2 - 1 = 3. A fee of 0
  // splits into all zeros.
  const std::vector<Case> cases = {
      // The rule's total paid: the rule's shares, exactly as before.
      {1'000'000, 20'000, {20'000, 8'000, 6'000, 4'000, 2'000}},
      {49'999, 1'000, {1'000, 399, 299, 199, 103}},
      {1'234'567, 24'691, {24'691, 9'876, 7'407, 4'938, 2'470}},
      // Less paid (the demonstration's 0.01 RUZ on 500,000 RUZ): 40/30/20/10 of it.
      {500'000'000'000, 10'000, {10'000, 4'000, 3'000, 2'000, 1'000}},
      {1'000'000, 1'000, {1'000, 400, 300, 200, 100}},
      // Shares rounded down, the rest burned.
      {1'000'000, 1'001, {1'001, 400, 300, 200, 101}},
      {1'000'000, 9, {9, 3, 2, 1, 3}},
      // More paid than the rule asks: all of it shared, nothing made up.
      {1'000'000, 30'001, {30'001, 12'000, 9'000, 6'000, 3'001}},
      {7, 0, {0, 0, 0, 0, 0}},
      {kMaxAmount, kMaxAmount,
       {kMaxAmount, 7'378'697'629'483'820'646, 5'534'023'222'112'865'484, 3'689'348'814'741'910'323,
        1'844'674'407'370'955'162}},
  };
  for (const Case& c : cases) {
    const FeeBreakdown fees = Tokenomics::split_paid_fee(c.amount, c.fee);
    SCOPED_TRACE("amount " + std::to_string(c.amount) + " fee " + std::to_string(c.fee));
    EXPECT_EQ(fees.total, c.expected.total);
    EXPECT_EQ(fees.treasury, c.expected.treasury);
    EXPECT_EQ(fees.incubator, c.expected.incubator);
    EXPECT_EQ(fees.validator, c.expected.validator);
    EXPECT_EQ(fees.burn, c.expected.burn);
    // Whatever branch applies, the four shares must add up to the fee actually paid, not to the
    // rule's fee.
    EXPECT_EQ(fees.treasury + fees.incubator + fees.validator + fees.burn, c.fee);
  }
}

// The reward is the height's scheduled reward capped at kMaxSupply minus circulating. For example,
// with 1,500,000 units left, height 1 pays 1,500,000 instead of 2,000,000. At or past the cap it
// pays 0, so a circulating value above kMaxSupply does not wrap around.
TEST(TokenomicsTest, BlockRewardWithinTheSupply) {
  struct Case {
    uint64_t height;
    uint64_t circulating;
    uint64_t reward;
  };
  const std::vector<Case> cases = {
      {1, 0, 2'000'000},
      {1, kMaxSupply - 2'000'000, 2'000'000},
      {1, kMaxSupply - 1'500'000, 1'500'000},
      {2, kMaxSupply, 0},  // the genesis block issued it all
      {2, kMaxSupply + 5, 0},
      {2'100'000, kMaxSupply - 5'000'000, 1'000'000},
      {0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Tokenomics::block_reward_within_supply(c.height, c.circulating), c.reward)
        << "height " << c.height << " circulating " << c.circulating;
  }
  // Pins the supply cap at 21,000,000 RUZ counted in millionths.
  EXPECT_EQ(kMaxSupply, 21'000'000'000'000u);
}

// Amounts are in millionths and are printed as integer part, a dot, exactly six fraction digits,
// then " RUZ". UINT64_MAX is printed in full, with no rounding.
TEST(TokenomicsTest, FormatAmount) {
  struct Case {
    uint64_t amount;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0, "0.000000 RUZ"},
      {1, "0.000001 RUZ"},
      {999'999, "0.999999 RUZ"},
      {1'000'000, "1.000000 RUZ"},
      {2'000'000, "2.000000 RUZ"},
      {1'500'000, "1.500000 RUZ"},
      {1'234'567, "1.234567 RUZ"},
      {21'000'000'000'000, "21000000.000000 RUZ"},
      {kMaxAmount, "18446744073709.551615 RUZ"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Tokenomics::format_amount(c.amount), c.text);
  }
}

// Parsing reads leading digits and an optional fraction cut to six digits, then ignores any
// trailing text. A 0 result covers both a true zero and every rejected input: a sign, no digit
// before or after the dot, or a value above UINT64_MAX units. Leading spaces are accepted before a
// digit, but " .5" is refused.
TEST(TokenomicsTest, ParseAmount) {
  struct Case {
    std::string text;
    uint64_t amount;
  };
  const std::vector<Case> cases = {
      {"5", 5'000'000},
      {"1.5", 1'500'000},
      {"0.000001", 1},
      {".25", 250'000},
      {"1.1234567", 1'123'456},  // cut, not rounded
      {"1.9999999", 1'999'999},
      {"1.", 1'000'000},
      {"0", 0},
      {"000012.000", 12'000'000},
      {"abc", 0},
      {"", 0},
      {".", 0},
      {"123456789012345678901", 0},  // 21 digits
      // Only the leading digits of the fraction count.
      {"1.5 RUZ", 1'500'000},
      {"2.000000 RUZ", 2'000'000},
      {"1.25x", 1'250'000},
      {"12abc", 12'000'000},
      {"5 RUZ", 5'000'000},
      {"  7", 7'000'000},
      {" 3.5", 3'500'000},
      // A sign or other non-digit start is not a number.
      {"-1", 0},
      {"+5", 0},
      {"-1.5", 0},
      {"1.-5", 0},
      {"1.x", 0},
      {"x.5", 0},
      {" .5", 0},
      // The top of the 64-bit range, and one unit beyond it.
      {"18446744073709.551615", kMaxAmount},
      {"18446744073709.551616", 0},
      {"18446744073709.6", 0},
      {"18446744073709.55161599", kMaxAmount},
      {"18446744073709", 18'446'744'073'709'000'000ULL},
      {"18446744073710", 0},
      {"18446744073710.0", 0},
      {"18446744073709551615", 0},
      {"18446744073709551616", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Tokenomics::parse_amount(c.text), c.amount) << "text \"" << c.text << "\"";
  }
}

TEST(TokenomicsTest, FormatThenParseGivesTheAmountBack) {
  std::vector<uint64_t> amounts = {0,
                                   1,
                                   9,
                                   10,
                                   999'999,
                                   1'000'000,
                                   1'000'001,
                                   123'456'789,
                                   21'000'000'000'000,
                                   92'233'720'368'547'758,
                                   kMaxAmount - 1'000'000,
                                   kMaxAmount - 1,
                                   kMaxAmount};
  // A spread across the whole range: every power of two and its neighbour.
  for (int bit = 0; bit < 64; ++bit) {
    // The value 2^bit, together with its neighbours added just below, probes every carry boundary
    // of the decimal conversion.
    const uint64_t power = uint64_t{1} << bit;
    amounts.push_back(power);
    amounts.push_back(power - 1);
    amounts.push_back(power + 1);
  }
  for (uint64_t amount : amounts) {
    const std::string text = Tokenomics::format_amount(amount);
    // Cuts the " RUZ" suffix at the first space, so that the bare number and the full formatted
    // text are both checked to parse back to the same amount.
    const std::string number = text.substr(0, text.find(' '));
    EXPECT_EQ(Tokenomics::parse_amount(number), amount) << text;
    EXPECT_EQ(Tokenomics::parse_amount(text), amount) << text;
  }
}

}  // namespace
}  // namespace ZezozuRiziv
