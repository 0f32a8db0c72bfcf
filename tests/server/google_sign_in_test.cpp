// Google ID tokens against keys published as Google publishes them. The
// keys and tokens were made by node's crypto (tests/data/google_sign_in/
// make_tokens.mjs), never by the code under test; the keys are "fetched"
// through a stand-in that counts its calls, on a clock the test sets.
#include "server/google_sign_in.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "game/model/game_clock.h"

namespace ZezozuRiziv {
namespace {

constexpr char kClientId[] = "1234567890-abc.apps.googleusercontent.com";
constexpr uint64_t kNowMs = 1'800'000'000'000;
constexpr uint64_t kMinute = 60'000;

std::string data_file(const std::string& name) {
  std::ifstream in(std::string(ROZEVE_TEST_DATA_DIR) + "/google_sign_in/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::map<std::string, std::string> tokens() {
  std::map<std::string, std::string> out;
  std::istringstream lines(data_file("tokens.tsv"));
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) out[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return out;
}

// A keys server stand-in: answers the fixture's key set with the
// Cache-Control given, or fails, and counts its calls.
struct KeysServer {
  std::string body = data_file("keys.json");
  std::string cache_control = "public, max-age=3600, must-revalidate, no-transform";
  bool up = true;
  std::atomic<int> calls{0};

  GoogleKeys::Fetch fetch() {
    return [this](const std::string& url) {
      ++calls;
      platform::FetchResult result;
      EXPECT_EQ(url, "https://keys.example/certs");
      if (!up) {
        result.error = "Couldn't connect to server";
        return result;
      }
      result.status = platform::FetchResult::Status::kOk;
      result.http_status = 200;
      result.body = body;
      result.cache_control = cache_control;
      return result;
    };
  }
};

class GoogleSignInTest : public ::testing::Test {
 protected:
  GoogleSignIn make(const std::string& client_id = kClientId) {
    return GoogleSignIn(GoogleSignInConfig{client_id, "https://keys.example/certs", ""}, clock_, keys_.fetch());
  }
  // The subject signed in, or "refused: <message>".
  std::string verdict(GoogleSignIn& google, std::string_view credential) {
    std::string refusal;
    const std::optional<GoogleIdentity> identity = google.verify(credential, refusal);
    return identity ? identity->subject : "refused: " + refusal;
  }

  ManualGameClock clock_{kNowMs};
  KeysServer keys_;
  std::map<std::string, std::string> tokens_ = tokens();
};

TEST_F(GoogleSignInTest, OnlyGoodTokensSignIn) {
  ASSERT_EQ(tokens_.size(), 18u);
  GoogleSignIn google = make();
  constexpr char kSub[] = "110169484474386276334";
  const std::string invalid = "refused: Credenziale Google non valida: ";
  const std::string malformed = invalid + "non e' un ID token di Google.";
  const std::map<std::string, std::string> expected = {
      {"good", kSub},
      {"lasting_a_month", kSub},
      {"good_other_key", kSub},
      {"expiring_within_skew", kSub},
      {"expired", "refused: Credenziale Google scaduta: accedi di nuovo con Google."},
      {"not_yet_valid", "refused: Credenziale Google non ancora valida: controlla l'orologio e riprova."},
      {"wrong_aud", invalid + "emessa per un'altra applicazione."},
      {"aud_list", invalid + "emessa per un'altra applicazione."},
      {"wrong_iss", invalid + "non emessa da Google."},
      {"bad_signature", invalid + "firma non verificata."},
      {"cut_signature", malformed},
      {"unknown_kid", invalid + "chiave di firma sconosciuta."},
      // Its key is published, and 1024 bits are too few to trust.
      {"weak_key", invalid + "firma non verificata."},
      {"alg_none", invalid + "algoritmo di firma non ammesso (solo RS256)."},
      {"hs256_public_key", invalid + "algoritmo di firma non ammesso (solo RS256)."},
      {"unverified_email", "200000000000000000001"},
      {"no_email", invalid + "mancano l'account o l'email."},
      {"exp_as_text", malformed},
  };
  for (const auto& [name, token] : tokens_) {
    ASSERT_EQ(expected.count(name), 1u) << name;
    EXPECT_EQ(verdict(google, token), expected.at(name)) << name;
  }
  // One fetch served them all: the keys last an hour, and the unknown key
  // was asked for right after it.
  EXPECT_EQ(keys_.calls.load(), 1);

  // Not three base64url parts of JSON, and too long to be read at all.
  const std::string good = tokens_.at("good");
  const std::string header = good.substr(0, good.find('.'));
  const std::string payload = good.substr(header.size() + 1, good.rfind('.') - header.size() - 1);
  const std::string signature = good.substr(good.rfind('.') + 1);
  for (const std::string& bad :
       {std::string("abc"), std::string("a.b"), header + "." + payload, good + ".", good + ".x", "." + payload + "." + signature,
        header + "=." + payload + "." + signature, header + "." + payload + "." + signature + "=",
        header + "." + payload + "." + signature.substr(0, 20) + "+/" + signature.substr(22),
        std::string("e30.e30.AAAA")}) {
    EXPECT_TRUE(verdict(google, bad).starts_with(invalid)) << bad << ": " << verdict(google, bad);
  }
  EXPECT_EQ(verdict(google, ""), "refused: Credenziale Google mancante.");
  EXPECT_EQ(verdict(google, std::string(1 << 20, 'a')), "refused: Credenziale Google troppo lunga.");
  EXPECT_EQ(verdict(google, good + std::string(kMaxGoogleCredentialBytes - good.size() + 1, 'a')),
            "refused: Credenziale Google troppo lunga.");
  EXPECT_EQ(keys_.calls.load(), 1);
}

TEST_F(GoogleSignInTest, TheIdentityComesFromTheClaims) {
  GoogleSignIn google = make();
  std::string refusal;
  const std::optional<GoogleIdentity> anna = google.verify(tokens_.at("good"), refusal);
  ASSERT_TRUE(anna) << refusal;
  EXPECT_EQ(anna->subject, "110169484474386276334");
  EXPECT_EQ(anna->email, "anna.rossi@example.it");
  EXPECT_TRUE(anna->email_verified);
  EXPECT_EQ(anna->name, "Anna Rossi");
  EXPECT_EQ(anna->picture, "https://lh3.googleusercontent.com/a/anna");
  const std::optional<GoogleIdentity> other = google.verify(tokens_.at("good_other_key"), refusal);
  ASSERT_TRUE(other) << refusal;
  EXPECT_TRUE(other->email_verified);
  const std::optional<GoogleIdentity> unverified = google.verify(tokens_.at("unverified_email"), refusal);
  ASSERT_TRUE(unverified) << refusal;
  EXPECT_FALSE(unverified->email_verified);
}

// Off without a client id: nothing is fetched; a token for this client is
// someone else's at another node.
TEST_F(GoogleSignInTest, WithoutAClientIdSignInIsOff) {
  GoogleSignIn off = make("");
  EXPECT_FALSE(off.enabled());
  EXPECT_EQ(verdict(off, tokens_.at("good")), "refused: Accesso con Google non configurato su questo nodo.");
  GoogleSignIn other = make("42-other.apps.googleusercontent.com");
  EXPECT_EQ(verdict(other, tokens_.at("good")),
            "refused: Credenziale Google non valida: emessa per un'altra applicazione.");
  EXPECT_EQ(keys_.calls.load(), 1);
}

// The keys are kept for their max-age (at least a minute, at most a day);
// an unknown key id fetches again at most once a minute; keys that cannot
// be fetched refuse clearly, and keys still fresh stay in use.
TEST_F(GoogleSignInTest, KeysAreKeptAndFetchedAgainByTheRules) {
  GoogleSignIn google = make();
  const std::string good = tokens_.at("lasting_a_month");
  const std::string unknown = tokens_.at("unknown_kid");
  const std::string unavailable =
      "refused: Impossibile verificare l'accesso con Google: chiavi di Google non raggiungibili. Riprova piu' tardi.";

  EXPECT_NE(verdict(google, good).find("1101"), std::string::npos);
  EXPECT_EQ(keys_.calls.load(), 1);
  clock_.advance_ms(59 * kMinute);
  EXPECT_NE(verdict(google, unknown), verdict(google, good));
  // Fetched again for the unknown key: the first fetch was an hour ago.
  EXPECT_EQ(keys_.calls.load(), 2);
  clock_.advance_ms(kMinute - 1);
  verdict(google, unknown);
  EXPECT_EQ(keys_.calls.load(), 2);
  clock_.advance_ms(1);
  verdict(google, unknown);
  EXPECT_EQ(keys_.calls.load(), 3);

  // The keys server goes down: the kept keys serve until they are stale.
  keys_.up = false;
  clock_.advance_ms(59 * kMinute);
  EXPECT_NE(verdict(google, good).find("1101"), std::string::npos);
  EXPECT_EQ(keys_.calls.load(), 3);
  clock_.advance_ms(kMinute);
  EXPECT_EQ(verdict(google, good), unavailable);
  EXPECT_EQ(keys_.calls.load(), 4);
  keys_.up = true;
  EXPECT_NE(verdict(google, good).find("1101"), std::string::npos);
  EXPECT_EQ(keys_.calls.load(), 5);

  // Without a max-age the keys last a minute; a day at most.
  for (const auto& [cache_control, kept_ms] :
       std::vector<std::pair<std::string, uint64_t>>{{"", kMinute},
                                                     {"no-store, max-age=3600", kMinute},
                                                     {"max-age=5", kMinute},
                                                     {"Max-Age=99999999999999999999999", 1440 * kMinute}}) {
    keys_.cache_control = cache_control;
    clock_.advance_ms(1441 * kMinute);
    const int before = keys_.calls.load();
    verdict(google, good);
    clock_.advance_ms(kept_ms - 1);
    verdict(google, good);
    EXPECT_EQ(keys_.calls.load(), before + 1) << cache_control;
    clock_.advance_ms(1);
    verdict(google, good);
    EXPECT_EQ(keys_.calls.load(), before + 2) << cache_control;
  }

  // A key set that is no key set keeps nothing.
  for (const std::string& body : {std::string("{\"keys\":[]}"), std::string("<html>"),
                                  std::string("{\"keys\":[{\"kty\":\"EC\",\"kid\":\"k1\",\"x\":\"AA\"}]}")}) {
    keys_.body = body;
    clock_.advance_ms(1441 * kMinute);
    EXPECT_EQ(verdict(google, good), unavailable) << body;
  }
}

// Sign-ins that arrive while the keys are being fetched wait for that one
// fetch instead of starting their own.
TEST_F(GoogleSignInTest, OneFetchServesEveryoneWaitingForIt) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> calls{0};
  const std::string body = keys_.body;
  GoogleSignIn google(GoogleSignInConfig{kClientId, "https://keys.example/certs", ""}, clock_,
                      [&](const std::string&) {
                        ++calls;
                        std::unique_lock lock(mu);
                        cv.wait(lock, [&] { return release; });
                        platform::FetchResult result;
                        result.status = platform::FetchResult::Status::kOk;
                        result.body = body;
                        result.cache_control = "max-age=600";
                        return result;
                      });
  std::vector<std::string> answers(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < answers.size(); ++i) {
    threads.emplace_back([&, i] { answers[i] = verdict(google, tokens_.at(i % 2 ? "good" : "good_other_key")); });
  }
  ASSERT_TRUE(rozeve_test::eventually([&] { return calls.load() == 1; }));
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  for (std::thread& t : threads) t.join();
  for (const std::string& answer : answers) EXPECT_EQ(answer, "110169484474386276334");
  EXPECT_EQ(calls.load(), 1);
}

// A clock that throws at its `throw_at`-th reading: something that fails
// once the keys have come, as no memory to take them would.
class FailingClock final : public GameClock {
 public:
  explicit FailingClock(int throw_at) : left_(throw_at) {}
  uint64_t now_ms() const override {
    if (--left_ == 0) throw std::bad_alloc();
    return kNowMs;
  }

 private:
  mutable std::atomic<int> left_;
};

// A fetch that ends in a throw is still over: the next lookup fetches
// again instead of waiting for it forever.
TEST(GoogleKeysTest, AFetchEndedByAThrowIsNotWaitedFor) {
  // Read before the fetch, when it begins, and when its keys are taken.
  auto clock = std::make_shared<FailingClock>(3);
  auto server = std::make_shared<KeysServer>();
  auto keys = std::make_shared<GoogleKeys>("https://keys.example/certs", *clock, server->fetch());
  EXPECT_THROW(keys->find("no-such-key"), std::bad_alloc);
  EXPECT_EQ(server->calls.load(), 1);

  auto found = std::make_shared<std::promise<GoogleKeys::Found>>();
  std::future<GoogleKeys::Found> result = found->get_future();
  // Holds what it uses: left behind if it hangs.
  std::thread again([clock, server, keys, found] { found->set_value(keys->find("no-such-key").found); });
  if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    again.detach();
    FAIL() << "the second lookup waits for a fetch that is over";
  }
  again.join();
  EXPECT_EQ(result.get(), GoogleKeys::Found::kUnknownKey);
  EXPECT_EQ(server->calls.load(), 2);
}

TEST(GoogleSignInConfigTest, ReadAsTheAdsFileIs) {
  const std::string path = ::testing::TempDir() + "google_sign_in_config_test.conf";
  const auto read = [&](const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return read_google_sign_in_config(path);
  };
  GoogleSignInConfig config = read(
      "# Google\r\nCLIENT_ID=1-a.apps.googleusercontent.com\r\nCERTS_URL=http://127.0.0.1:9/certs\n"
      " CLIENT_ID=spazio\nCLIENT_ID=\n");
  EXPECT_EQ(config.client_id, "1-a.apps.googleusercontent.com");
  EXPECT_EQ(config.certs_url, "http://127.0.0.1:9/certs");
  // Plain http only to this machine; anything else keeps Google's address.
  for (const std::string url : {"http://keys.example/certs", "ftp://127.0.0.1/certs", "file:///etc/passwd",
                                 "http://127.0.0.1.example/certs", "certs"}) {
    config = read("CLIENT_ID=x\nCERTS_URL=" + url + "\n");
    EXPECT_EQ(config.certs_url, kGoogleCertsUrl) << url;
  }
  EXPECT_EQ(read("CERTS_URL=https://keys.example/v3/certs\n").certs_url, "https://keys.example/v3/certs");
  EXPECT_EQ(read("CERTS_URL=http://[::1]:8/c\n").certs_url, "http://[::1]:8/c");
  EXPECT_TRUE(read("CLIENT_ID=" + std::string(kMaxGoogleSignInConfBytes, 'x') + "\n").client_id.empty());
  std::remove(path.c_str());
  EXPECT_TRUE(read_google_sign_in_config(path).client_id.empty());
  EXPECT_EQ(read_google_sign_in_config(path).read_error, "");
}

// Missing is "off"; there but unreadable (here a directory) is an error
// that names the file, and a file too large is only reported.
TEST(GoogleSignInConfigTest, AFileThatCannotBeReadIsAnError) {
  const std::string path = ::testing::TempDir() + "google_sign_in_config_unreadable.conf";
  std::filesystem::remove_all(path);
  std::filesystem::create_directory(path);
  const GoogleSignInConfig config = read_google_sign_in_config(path);
  std::filesystem::remove(path);
  EXPECT_TRUE(config.client_id.empty());
  EXPECT_EQ(config.read_error, "Impossibile leggere la configurazione dell'accesso con Google " + path +
                                   ": il file resta com'e' e il nodo non puo' partire.");
  std::ofstream(path, std::ios::binary) << "CLIENT_ID=" << std::string(kMaxGoogleSignInConfBytes, 'x') << "\n";
  EXPECT_EQ(read_google_sign_in_config(path).read_error, "");
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace ZezozuRiziv
