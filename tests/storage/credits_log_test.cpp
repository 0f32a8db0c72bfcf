/*
 * Tests the credits log. format_credit_line turns a CreditRecord into one checksummed text line,
 * and parse_credit_line accepts only a line that matches exactly. read_credits_log and
 * read_credits_log_from read a file of such lines into CreditsLogContent, and apply_credit_rule
 * applies one record to a State. SetUp gives each test its own path in the temporary directory;
 * write() fills that file and read() reads it back. A read reports kRead, kMissing, kDamaged or
 * kFailed; content.ends holds the file offset where each record's line ends, and torn_tail marks a
 * bad final line that was left out.
 */
#include "storage/credits_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "chain/accounts.h"

namespace fs = std::filesystem;

namespace ZezozuRiziv {
namespace {

const std::string kAlice = "0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

// Four records with seq 1 to 4 in order, one of each kind tested here, after_block 0 and 4, and
// amounts from 5 up to UINT64_MAX, so the widest number is formatted and parsed too.
std::vector<CreditRecord> sample() {
  return {{1, 0, CreditKind::kFaucet, kAlice, 1'000'000'000},
          {2, 0, CreditKind::kWelcome, "RUZ0123456789abcdef0123456789abcdef01234abcd", 100'000'000},
          {3, 4, CreditKind::kUnstake, kAlice, 5},
          {4, 4, CreditKind::kRefill, "ruz7a3f0c1e5b9d24681ace0bdf13579e2468ac0f1e", UINT64_MAX}};
}

class CreditsLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static, so it keeps counting across the tests of one run; with the clock reading it keeps
    // two paths apart even when two tests see the same clock value.
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() /
            ("rozeve_credits_" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "_" +
             std::to_string(counter++) + ".dat");
  }
  void TearDown() override { fs::remove(path_); }
  // A temporary stream truncates the file, writes the bytes as given in binary mode, and is closed
  // at the end of the statement, before any read.
  void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  // Each formatted line followed by a line feed, the layout of a complete log.
  static std::string lines(const std::vector<CreditRecord>& records) {
    std::string text;
    for (const CreditRecord& record : records) text += format_credit_line(record) + "\n";
    return text;
  }
  CreditsRead read(CreditsLogContent& content, std::string& damage) {
    return read_credits_log(path_.string(), content, damage);
  }
  fs::path path_;
};

TEST_F(CreditsLogTest, LinesReadBackAsTheyWereWritten) {
  // The expected text takes its last ten characters from the line itself, so this pins every
  // member up to the check without computing the checksum.
  EXPECT_EQ(format_credit_line(sample()[0]),
            "{\"seq\":1,\"after_block\":0,\"kind\":\"faucet\",\"account\":\"" + kAlice +
                "\",\"amount\":1000000000,\"check\":\"" +
                format_credit_line(sample()[0]).substr(format_credit_line(sample()[0]).size() - 10));
  for (const CreditRecord& record : sample()) {
    EXPECT_EQ(parse_credit_line(format_credit_line(record)), record);
  }
  write(lines(sample()));
  CreditsLogContent content;
  std::string damage;
  ASSERT_EQ(read(content, damage), CreditsRead::kRead);
  EXPECT_EQ(content.records, sample());
  // Offsets are absolute and each one includes its line feed, so the fourth line ending at the
  // file size means nothing follows it.
  EXPECT_EQ(content.ends.back(), fs::file_size(path_));
  EXPECT_FALSE(content.torn_tail);
}

TEST_F(CreditsLogTest, AnyChangedByteFailsTheLine) {
  const std::string line = format_credit_line(sample()[2]);
  for (size_t i = 0; i < line.size(); ++i) {
    std::string changed = line;
    // Every byte is changed, quotes, digits and the check included: '7' becomes '8' and anything
    // else becomes '7'; the index is printed so a failure names the position.
    changed[i] = changed[i] == '7' ? '8' : '7';
    EXPECT_FALSE(parse_credit_line(changed).has_value()) << i;
  }
  EXPECT_FALSE(parse_credit_line(line + " ").has_value());
  EXPECT_FALSE(parse_credit_line(line.substr(0, line.size() - 1)).has_value());
  // A well-formed line of an unknown kind or an unsafe account is refused
  // even with a matching checksum.
  CreditRecord unsafe = sample()[0];
  // format_credit_line still writes this line with a matching check, so the refusal can come only
  // from parse_credit_line's test of the account.
  unsafe.account = "a\"b";
  EXPECT_FALSE(parse_credit_line(format_credit_line(unsafe)).has_value());
}

TEST_F(CreditsLogTest, OnlyTheLastLineMayBeTorn) {
  const std::string whole = lines(sample());
  const std::string last = format_credit_line(sample()[3]);
  const std::string three = lines({sample()[0], sample()[1], sample()[2]});
  struct Case {
    std::string name;
    std::string text;
    CreditsRead expected;
    size_t records;
    bool torn;
  };
  // Damage confined to the last line, including bytes after it, is a torn tail: the earlier
  // records are kept and the read succeeds. Anything wrong before the last line, a blank line, or
  // a skipped seq makes the whole read kDamaged.
  const std::vector<Case> cases = {
      {"empty", "", CreditsRead::kRead, 0, false},
      {"whole", whole, CreditsRead::kRead, 4, false},
      {"last line cut", three + last.substr(0, 30), CreditsRead::kRead, 3, true},
      {"last line without its line feed", three + last, CreditsRead::kRead, 3, true},
      {"zeros after the last line", three + std::string(300, '\0'), CreditsRead::kRead, 3, true},
      {"garbled last line", three + "x" + last.substr(1) + "\n", CreditsRead::kRead, 3, true},
      {"garbled first line", "x" + whole.substr(1), CreditsRead::kDamaged, 0, false},
      {"empty line inside", lines({sample()[0]}) + "\n" + lines({sample()[1]}), CreditsRead::kDamaged, 0, false},
      {"line out of sequence", lines({sample()[0], sample()[2]}), CreditsRead::kDamaged, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.text);
    CreditsLogContent content;
    std::string damage;
    EXPECT_EQ(read(content, damage), c.expected);
    // For damage only the message is checked, and it must contain the line marker the reader
    // writes.
    if (c.expected == CreditsRead::kDamaged) {
      EXPECT_NE(damage.find("riga "), std::string::npos) << damage;
      continue;
    }
    EXPECT_EQ(content.records.size(), c.records);
    EXPECT_EQ(content.torn_tail, c.torn);
  }
  // With no file at the path the read is kMissing; a directory standing there is reported as
  // damage, not as missing.
  fs::remove(path_);
  CreditsLogContent content;
  std::string damage;
  EXPECT_EQ(read(content, damage), CreditsRead::kMissing);
  fs::create_directory(path_);
  EXPECT_EQ(read(content, damage), CreditsRead::kDamaged);
  fs::remove(path_);
  // A file that cannot be opened this time (a link to itself: ELOOP, for
  // root too) is a failed read, not damage.
  fs::create_symlink(path_.filename(), path_);
  // Unlike the directory, a path that loops on open is kFailed, and damage carries the fixed text
  // checked below.
  EXPECT_EQ(read(content, damage), CreditsRead::kFailed);
  EXPECT_EQ(damage, "illeggibile");
  fs::remove(path_);
}

TEST_F(CreditsLogTest, AReadFromALineGoesOnAsTheWholeLogDoes) {
  // Four whole lines and the first 20 bytes of a fifth, so a full read succeeds with torn_tail
  // set.
  write(lines(sample()) + format_credit_line(sample()[0]).substr(0, 20));
  CreditsLogContent whole;
  std::string damage;
  ASSERT_EQ(read(whole, damage), CreditsRead::kRead);
  ASSERT_TRUE(whole.torn_tail);
  // From line 2, two lines at most; then the rest.
  CreditsLogContent part;
  ASSERT_EQ(read_credits_log_from(path_.string(), whole.ends[0], 2, 2, part, damage),
            CreditsRead::kRead);
  EXPECT_EQ(part.records,
            std::vector<CreditRecord>(whole.records.begin() + 1, whole.records.begin() + 3));
  EXPECT_EQ(part.ends, std::vector<uint64_t>(whole.ends.begin() + 1, whole.ends.begin() + 3));
  EXPECT_FALSE(part.torn_tail);
  ASSERT_EQ(read_credits_log_from(path_.string(), part.ends.back(), 4, 10, part, damage),
            CreditsRead::kRead);
  EXPECT_EQ(part.records, std::vector<CreditRecord>{whole.records.back()});
  EXPECT_TRUE(part.torn_tail);
  // Line 2 asked where line 3 stands: out of sequence.
  EXPECT_EQ(read_credits_log_from(path_.string(), whole.ends[1], 2, 10, part, damage),
            CreditsRead::kDamaged);
  EXPECT_EQ(damage, "riga 2 fuori sequenza");
}

TEST_F(CreditsLogTest, EachKindHasItsRule) {
  State state;
  // Starting figures: kAlice has 10 units of balance and 5 staked, the treasury address has 600,
  // and kRewardPoolAddress has nothing.
  state.balances[kAlice] = 10;
  state.staked[kAlice] = 5;
  state.balances["ruz7a3f0c1e5b9d24681ace0bdf13579e2468ac0f1e"] = 600;
  const std::string treasury = "ruz7a3f0c1e5b9d24681ace0bdf13579e2468ac0f1e";
  struct Case {
    CreditKind kind;
    std::string account;
    uint64_t amount;
    const char* error;  // empty: applies
  };
  // Refusals come first: faucet would overflow 10 + UINT64_MAX, unstake of 6 or 0 against 5
  // staked, refill of 601 against 600, and refill from the empty pool itself. The successes then
  // stack: faucet 3 lifts kAlice to 13, unstake 5 makes 18 with 0 staked, and refill 600 moves the
  // whole treasury into the pool.
  const Case cases[] = {
      {CreditKind::kFaucet, kAlice, UINT64_MAX, kOverflowMessage},
      {CreditKind::kWelcome, "a,b", 1, kUnsafeKeyMessage},
      {CreditKind::kUnstake, kAlice, 6, kUnstakeFundsMessage},
      {CreditKind::kUnstake, kAlice, 0, kUnstakeFundsMessage},
      {CreditKind::kRefill, treasury, 601, kRefillFundsMessage},
      {CreditKind::kRefill, kRewardPoolAddress, 1, kRefillFundsMessage},
      {CreditKind::kFaucet, kAlice, 3, ""},
      {CreditKind::kUnstake, kAlice, 5, ""},
      {CreditKind::kRefill, treasury, 600, ""},
  };
  for (const Case& c : cases) {
    const State before = state;
    // The test never rolls back through undo, so a refused rule must itself leave balances and
    // staked as they were.
    StateUndo undo(state);
    const CreditRecord record{1, 0, c.kind, c.account, c.amount};
    const LedgerResult result = apply_credit_rule(record, state, undo);
    // An empty expected error means the rule applied; the formatted line is printed to name the
    // failing case.
    EXPECT_EQ(result.error, c.error) << format_credit_line(record);
    if (!result) {
      EXPECT_EQ(state.balances, before.balances);
      EXPECT_EQ(state.staked, before.staked);
    }
  }
  EXPECT_EQ(state.get_balance(kAlice), 18u);
  EXPECT_EQ(state.get_stake(kAlice), 0u);
  EXPECT_EQ(state.get_balance(treasury), 0u);
  EXPECT_EQ(state.get_balance(kRewardPoolAddress), 600u);
}

}  // namespace
}  // namespace ZezozuRiziv
