// Signing in with a wallet: the message the node issues, its times, and
// the challenges taken once each, signed by keys of libsecp256k1's making.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eth_signing_support.h"
#include "server/wallet_sign_in.h"

namespace {

using rozeve_test::EthKey;
using ZezozuRiziv::iso8601_utc;
using ZezozuRiziv::parse_iso8601_utc;
using ZezozuRiziv::WalletChallenges;

// Milliseconds since the epoch; every issue and verify below passes it, or an offset from it, as
// the current time.
constexpr uint64_t kNow = 1'797'092'397'655;  // 2026-12-12T16:19:57.655Z

// Formatting always writes three fraction digits and a Z. Parsing accepts that or no fraction at
// all, and rejects impossible dates and hours, offsets, a space in place of T, a two-digit
// fraction and a sign before the year.
TEST(SignInTimes, IsoUtcBothWays) {
  const std::vector<std::pair<uint64_t, std::string>> cases = {
      {0, "1970-01-01T00:00:00.000Z"},
      {951'782'400'000, "2000-02-29T00:00:00.000Z"},
      {kNow, "2026-12-12T16:19:57.655Z"},
      {4'102'444'799'999, "2099-12-31T23:59:59.999Z"},
  };
  for (const auto& [ms, text] : cases) {
    EXPECT_EQ(iso8601_utc(ms), text);
    EXPECT_EQ(parse_iso8601_utc(text), ms) << text;
  }
  // Without a fraction the seconds are whole, so the result lies 655 ms before kNow.
  EXPECT_EQ(parse_iso8601_utc("2026-12-12T16:19:57Z"), kNow - 655);
  for (const std::string bad : {"", "2026-12-12T16:19:57.655", "2026-12-12 16:19:57Z", "2026-02-30T00:00:00Z",
                                "2026-13-01T00:00:00Z", "2026-12-12T24:00:00Z", "2026-12-12T16:19:57.65Z",
                                "2026-12-12T16:19:57+01:00", "+026-12-12T16:19:57Z"}) {
    EXPECT_EQ(parse_iso8601_utc(bad), std::nullopt) << bad;
  }
}

// Splits on each newline and always keeps the piece after the last one. For example, "a\nb" gives
// two lines, and text ending in a newline gives a trailing empty line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

// A message has eleven lines: the domain line, the address, a blank line, a statement, a blank
// line, then the URI, version, chain id, nonce, issue time and expiry.
TEST(SignInMessage, TheNodeIssuesAnEip4361Message) {
  WalletChallenges challenges;
  const EthKey key(0x11);
  std::string error;
  const auto message = challenges.issue(key.address(), "gioco.example:8545", "https", kNow, error);
  ASSERT_TRUE(message) << error;
  const std::vector<std::string> lines = lines_of(*message);
  ASSERT_EQ(lines.size(), 11u) << *message;
  EXPECT_EQ(lines[0], "gioco.example:8545 wants you to sign in with your Ethereum account:");
  EXPECT_EQ(lines[1], "0x19E7E376E7C213B7E7e7e46cc70A5dD086DAff2A");  // the key's address, EIP-55
  EXPECT_EQ(lines[2], "");
  EXPECT_FALSE(lines[3].empty());
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "URI: https://gioco.example:8545");
  EXPECT_EQ(lines[6], "Version: 1");
  EXPECT_EQ(lines[7], "Chain ID: 202677");
  ASSERT_TRUE(lines[8].starts_with("Nonce: "));
  // The nonce is 32 characters after its label.
  EXPECT_EQ(lines[8].size(), std::string("Nonce: ").size() + 32);
  EXPECT_EQ(lines[9], "Issued At: 2026-12-12T16:19:57.655Z");
  // Expiry is Issued At plus five minutes: 16:19:57.655 becomes 16:24:57.655.
  EXPECT_EQ(lines[10], "Expiration Time: 2026-12-12T16:24:57.655Z");
  // Parsed back, it is the same message.
  const auto parsed = ZezozuRiziv::parse_sign_in_message(*message, error);
  ASSERT_TRUE(parsed) << error;
  // Formatting the parsed fields must rebuild the exact same text.
  EXPECT_EQ(ZezozuRiziv::format_sign_in_message(*parsed), *message);

  // Nonces are fresh each time.
  const auto second = challenges.issue(key.address(), "gioco.example:8545", "https", kNow, error);
  ASSERT_TRUE(second);
  EXPECT_NE(lines_of(*second)[8], lines[8]);
  // A second challenge for the same address does not replace the first; both stay outstanding.
  EXPECT_EQ(challenges.outstanding(), 2u);
}

TEST(SignInMessage, IssueRefusesWhatAMessageCannotCarry) {
  WalletChallenges challenges;
  std::string error;
  // The last address differs from the valid one only in the case of its final letter, so a wrong
  // EIP-55 checksum is refused.
  for (const std::string address : {"", "0x19e7", "RUZ1234", "0x19E7E376E7C213B7E7e7e46cc70A5dD086DAff2a"}) {
    EXPECT_FALSE(challenges.issue(address, "127.0.0.1:8545", "http", kNow, error)) << address;
  }
  // Domains with a space, a line break, a slash or 300 characters are refused, as is the empty
  // domain.
  for (const std::string& domain :
       std::vector<std::string>{"", "bad host", "evil.example\r\nX: 1", "a/b", std::string(300, 'a')}) {
    EXPECT_FALSE(challenges.issue(EthKey(0x11).address(), domain, "http", kNow, error)) << domain;
  }
  // A refused issue stores no challenge.
  EXPECT_EQ(challenges.outstanding(), 0u);
}

class ChallengeTest : public ::testing::Test {
 protected:
  // value_or("") lets the test go on after a failed issue, with the EXPECT already recorded.
  std::string issue(const EthKey& key, uint64_t now = kNow) {
    std::string error;
    const auto message = challenges.issue(key.address(), "127.0.0.1:8545", "http", now, error);
    EXPECT_TRUE(message) << error;
    return message.value_or("");
  }
  // The signer's address, or "refused: <reason>".
  std::string verify(const std::string& message, const std::string& signature, uint64_t now = kNow) {
    std::string error;
    const auto signer = challenges.verify(message, signature, now, error);
    return signer ? *signer : "refused: " + error;
  }
  // Replaces only the first occurrence. A missing text is reported, and the text is returned
  // unchanged.
  static std::string replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  }

  WalletChallenges challenges;
  const EthKey alice{0x11};
  const EthKey bob{0x22};
};

// Verifying uses the challenge up: the same message and signature are refused the second time, and
// nothing stays outstanding.
TEST_F(ChallengeTest, ASignedChallengeWorksOnce) {
  const std::string message = issue(alice);
  const std::string signature = alice.personal_sign(message);
  EXPECT_EQ(verify(message, signature), alice.address());
  EXPECT_EQ(verify(message, signature), "refused: Richiesta di accesso sconosciuta, gia' usata o scaduta: chiedi un "
                                        "nuovo messaggio da firmare.");
  EXPECT_EQ(challenges.outstanding(), 0u);
}

TEST_F(ChallengeTest, RefusalsSayWhy) {
  const std::string message = issue(alice);
  const std::string nonce_line = lines_of(message)[8];
  struct Case {
    const char* what;
    std::string message;
    std::string signature;  // empty: alice signs the message
    std::string starts;     // the refusal begins so
  };
  const std::string other_chain = replace(message, "Chain ID: 202677", "Chain ID: 1");
  // The new expiry lies before kNow, so the message has expired by its own words while the stored
  // challenge has not.
  const std::string expired = replace(message, "Expiration Time: 2026-12-12T16:24:57.655Z",
                                      "Expiration Time: 2026-12-12T16:19:57.000Z");
  // Only the address line changes. Alice still signs, so the recovered signer differs from the
  // wallet the message names.
  const std::string to_bob = replace(message, lines_of(message)[1], "0x1563915e194D8CfBA1943570603F7606A3115508");
  // A changed domain or nonce matches no stored challenge, while a changed chain id or expiry gets
  // its own reason. The last two cases break the signature: 131 hex characters, and a v byte of
  // 0x1d, that is 29.
  const std::vector<Case> cases = {
      {"another key", message, bob.personal_sign(message), "refused: La firma non e' del wallet nominato"},
      {"address of another wallet", to_bob, "", "refused: La firma non e' del wallet nominato"},
      {"another chain", other_chain, "", "refused: Il messaggio e' per un'altra rete (Chain ID 1)"},
      {"expired by its own words", expired, "", "refused: Messaggio di accesso scaduto"},
      {"a nonce never issued", replace(message, nonce_line, "Nonce: 00000000000000000000000000000000"), "",
       "refused: Richiesta di accesso sconosciuta"},
      {"another domain", replace(message, "127.0.0.1:8545 wants", "evil.example wants"), "",
       "refused: Richiesta di accesso sconosciuta"},
      {"no nonce line", replace(message, nonce_line + "\n", ""), "", "refused: Messaggio di accesso incompleto"},
      {"no expiry line", message.substr(0, message.rfind('\n')), "", "refused: Messaggio di accesso incompleto"},
      {"no statement line", replace(message, lines_of(message)[3] + "\n", ""), "",
       "refused: Messaggio di accesso incompleto"},
      {"not a message", "ciao", "", "refused: Messaggio di accesso incompleto"},
      {"a megabyte", std::string(1 << 20, 'a'), "", "refused: Messaggio di accesso troppo lungo"},
      {"odd signature", message, alice.personal_sign(message).substr(0, 131), "refused: Firma non valida"},
      {"v of 29", message, alice.personal_sign(message).substr(0, 130) + "1d", "refused: Firma non valida"},
  };
  for (const Case& c : cases) {
    // An empty signature means alice signs the altered message, so only its content can cause the
    // refusal.
    const std::string signature = c.signature.empty() ? alice.personal_sign(c.message) : c.signature;
    EXPECT_TRUE(verify(c.message, signature).starts_with(c.starts)) << c.what << ": " << verify(c.message, signature);
  }
  // None of them used the challenge up.
  EXPECT_EQ(verify(message, alice.personal_sign(message)), alice.address());
}

// At exactly kChallengeLifetimeMs after issue the challenge is refused; one millisecond earlier it
// is accepted.
TEST_F(ChallengeTest, AChallengeLivesFiveMinutes) {
  const std::string message = issue(alice);
  const std::string signature = alice.personal_sign(message);
  EXPECT_TRUE(verify(message, signature, kNow + ZezozuRiziv::kChallengeLifetimeMs).starts_with("refused: "));
  const std::string fresh = issue(alice);
  EXPECT_EQ(verify(fresh, alice.personal_sign(fresh), kNow + ZezozuRiziv::kChallengeLifetimeMs - 1), alice.address());
}

TEST(ChallengeFlood, OutstandingChallengesAreBounded) {
  // A capacity of four; issuing six leaves only four outstanding.
  WalletChallenges challenges(4);
  const EthKey key(0x11);
  std::vector<std::string> messages;
  std::string error;
  for (int i = 0; i < 6; ++i) messages.push_back(*challenges.issue(key.address(), "h", "http", kNow + i, error));
  EXPECT_EQ(challenges.outstanding(), 4u);
  // The two oldest were pushed out; the newest four still work.
  for (int i = 0; i < 6; ++i) {
    // Messages 0 and 1 were dropped, so i >= 2 expects only 2 through 5 to verify, each use
    // removing its challenge.
    EXPECT_EQ(challenges.verify(messages[i], key.personal_sign(messages[i]), kNow + 10, error).has_value(), i >= 2)
        << i;
  }
  // A flood of challenges used at once never grows what is kept.
  for (int i = 0; i < 1000; ++i) {
    const std::string m = *challenges.issue(key.address(), "h", "http", kNow + 20, error);
    ASSERT_TRUE(challenges.verify(m, key.personal_sign(m), kNow + 20, error)) << error;
  }
  // Each challenge used at once is removed, so nothing remains after the flood or the earlier
  // verifies.
  EXPECT_EQ(challenges.outstanding(), 0u);
}

}  // namespace
