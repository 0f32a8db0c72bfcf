// Password logins: Argon2id, the upgrade of accounts stored with the older
// salted SHA-256, the throttle of wrong passwords, and the hash computed
// without the game lock.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "crypto/password_hash.h"
#include "crypto/sha256.h"
#include "eventually.h"
#include "game_test_support.h"
#include "platform/blocking_scope.h"

namespace ZezozuRiziv {
namespace {

using game_test::error_answer;
using game_test::json_value;
using Peer = GameEngineTestPeer;

// An account registered by a node built before Argon2id, in the world file
// and journal that node wrote (tests/data).
constexpr char kOldAccountId[] = "usr_092284054_8766";
constexpr char kOldEmail[] = "vecchio@example.it";
constexpr char kOldPassword[] = "vecchia-password";

// Counts the waits a thread begins. A login or a registration begins its
// first once its hash is queued on the password lane (and, with no earlier
// attempt, nowhere before).
class WaitCounter final : public platform::BlockingObserver {
 public:
  void begin_blocking() override { ++begun_; }
  void end_blocking() override {}
  int begun() const { return begun_.load(); }

 private:
  std::atomic<int> begun_{0};
};

class PasswordLogins : public game_test::GameFixture {
 protected:
  UserAccount account(const std::string& id) { return Peer::user(*engine_, id); }
  bool login(const std::string& identifier, const std::string& password) {
    return engine_->login_user(identifier, password, out_);
  }
  // The world an older node left: its file and its journal.
  void plant_old_world() {
    std::filesystem::create_directories(dir());
    for (const char* ext : {".dat", ".journal"}) {
      std::filesystem::copy_file(std::string(ROZEVE_TEST_DATA_DIR) + "/world_sha256_account" + ext,
                                 dir() + (ext == std::string(".dat") ? "/game_world.dat" : "/game_world.journal"));
    }
  }

  std::unique_ptr<GameEngine> engine_;
  std::string out_;
};

TEST_F(PasswordLogins, AnOldAccountLogsInAndIsUpgradedOnce) {
  plant_old_world();
  engine_ = make_engine();
  const UserAccount before = account(kOldAccountId);
  // The older form: SHA-256 of the password, "_" and the salt.
  ASSERT_EQ(before.password_hash, RozeveCrypto::SHA256::hash_string(std::string(kOldPassword) + "_" + before.salt));

  EXPECT_FALSE(login(kOldEmail, "vecchia-passwor"));
  EXPECT_EQ(out_, error_answer("Password non corretta. Riprova."));
  EXPECT_EQ(account(kOldAccountId).password_hash, before.password_hash);

  ASSERT_TRUE(login(kOldEmail, kOldPassword)) << out_;
  EXPECT_EQ(json_value(out_, "message"), "Accesso eseguito con successo!");
  const UserAccount upgraded = account(kOldAccountId);
  EXPECT_TRUE(upgraded.password_hash.starts_with("$argon2id$")) << upgraded.password_hash;
  EXPECT_TRUE(upgraded.salt.empty());
  EXPECT_EQ(upgraded.session_token, json_value(out_, "session_token"));
  // Journaled with the session: a restart finds the new hash.
  EXPECT_NE(saved_world().find("U|" + std::string(kOldAccountId) + "|Vecchio|" + kOldEmail + "|" +
                               upgraded.password_hash + "||"),
            std::string::npos);
  engine_ = make_engine();
  EXPECT_EQ(account(kOldAccountId).password_hash, upgraded.password_hash);
  EXPECT_FALSE(login("Vecchio", "vecchia-password "));
  EXPECT_EQ(out_, error_answer("Password non corretta. Riprova."));
  ASSERT_TRUE(login("VECCHIO", kOldPassword)) << out_;
  // Upgraded once: the next login keeps the hash.
  EXPECT_EQ(account(kOldAccountId).password_hash, upgraded.password_hash);
}

TEST_F(PasswordLogins, FiveWrongPasswordsCloseTheAccountForAMinute) {
  engine_ = make_engine();
  ASSERT_TRUE(engine_->register_user("Anna", "anna@x.it", "segreta1", out_)) << out_;
  const std::string anna = json_value(out_, "id");
  ASSERT_TRUE(engine_->register_user("Bruno", "bruno@x.it", "segreta2", out_)) << out_;
  const std::string session = account(anna).session_token;

  // Four wrong ones, then a quarter of an hour: they no longer count.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(login("anna", "sbagliata"));
  clock_->advance_ms(15 * 60'000);
  for (int i = 0; i < 4; ++i) {
    clock_->advance_ms(1'000);
    EXPECT_FALSE(login(i % 2 == 0 ? "anna" : "ANNA@x.it", "sbagliata"));
    EXPECT_EQ(out_, error_answer("Password non corretta. Riprova.")) << i;
  }
  // The fifth within the window is still checked, and closes the account.
  EXPECT_FALSE(login("anna", "sbagliata"));
  EXPECT_EQ(out_, error_answer("Password non corretta. Riprova."));
  clock_->advance_ms(59'001);
  EXPECT_FALSE(login("anna", "segreta1"));
  EXPECT_EQ(out_, error_answer("Troppi tentativi di accesso non riusciti: riprova tra 1 secondo."));
  EXPECT_EQ(account(anna).session_token, session);
  // Another account is not slowed.
  EXPECT_TRUE(login("bruno", "segreta2")) << out_;

  clock_->advance_ms(999);
  ASSERT_TRUE(login("anna", "segreta1")) << out_;
  EXPECT_NE(account(anna).session_token, session);
  // A right password clears the count.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(login("anna", "sbagliata"));
  EXPECT_TRUE(login("anna", "segreta1")) << out_;
  // The throttle is the process's: a restart forgets it.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(login("anna", "sbagliata"));
  EXPECT_FALSE(login("anna", "segreta1"));
  engine_ = make_engine();
  EXPECT_TRUE(login("anna", "segreta1")) << out_;
}

// Parallel guesses get no more checks than a row of them would; parallel
// logins with the right password all go through.
TEST_F(PasswordLogins, ParallelGuessesGetFiveChecks) {
  engine_ = make_engine();
  ASSERT_TRUE(engine_->register_user("Anna", "anna@x.it", "segreta1", out_)) << out_;
  ASSERT_TRUE(engine_->register_user("Bruno", "bruno@x.it", "segreta2", out_)) << out_;
  constexpr int kAttempts = 16;
  std::vector<std::string> guesses(kAttempts);
  std::vector<std::string> logins(kAttempts);
  std::vector<std::thread> threads;
  for (int i = 0; i < kAttempts; ++i) {
    threads.emplace_back([&, i] { engine_->login_user("anna", "sbagliata" + std::to_string(i), guesses[i]); });
    threads.emplace_back([&, i] { engine_->login_user("bruno", "segreta2", logins[i]); });
  }
  for (std::thread& t : threads) t.join();
  int checked = 0;
  for (const std::string& answer : guesses) {
    if (answer == error_answer("Password non corretta. Riprova.")) {
      ++checked;
    } else {
      EXPECT_EQ(answer, error_answer("Troppi tentativi di accesso non riusciti: riprova tra 60 secondi."));
    }
  }
  EXPECT_EQ(checked, 5);
  for (const std::string& answer : logins) EXPECT_EQ(json_value(answer, "message"), "Accesso eseguito con successo!");
}

// While a login waits for its hash, the world stays open to views and
// changes: the hash is computed without the game lock. An account whose
// hash changed meanwhile is checked again against the new one.
TEST_F(PasswordLogins, TheHashIsComputedWithoutTheGameLock) {
  plant_old_world();
  engine_ = make_engine();
  const std::string player = account(kOldAccountId).wallet_address;
  Peer::PasswordWorkHold held(*engine_);
  std::string login_answer;
  std::string register_answer;
  WaitCounter login_waits;
  WaitCounter register_waits;
  std::thread login_thread([&] {
    platform::set_blocking_observer(&login_waits);
    engine_->login_user(kOldEmail, kOldPassword, login_answer);
  });
  std::thread register_thread([&] {
    platform::set_blocking_observer(&register_waits);
    engine_->register_user("Carla", "carla@x.it", "segreta3", register_answer);
  });
  // Both have read what they need and wait on the password lane.
  EXPECT_TRUE(rozeve_test::eventually([&] { return login_waits.begun() > 0 && register_waits.begun() > 0; }));

  std::string out;
  EXPECT_NE(engine_->get_player_state_json(player).find("\"status\":\"ok\""), std::string::npos);
  EXPECT_TRUE(engine_->draw_daily_bonus_card(player, out)) << out;
  // Meanwhile the account gets another password: the login that read the
  // old hash must not sign in with it.
  const std::optional<std::string> other = RozeveCrypto::hash_password("un'altra password");
  ASSERT_TRUE(other);
  Peer::with_lock(*engine_, [&](GameEngine& e) { Peer::users_of(e)[kOldAccountId].password_hash = *other; });
  EXPECT_TRUE(login_answer.empty());
  EXPECT_TRUE(register_answer.empty());

  held.release();
  login_thread.join();
  register_thread.join();
  EXPECT_EQ(login_answer, error_answer("Password non corretta. Riprova."));
  EXPECT_EQ(account(kOldAccountId).password_hash, *other);
  EXPECT_EQ(json_value(register_answer, "message"), "Benvenuto in ZeriroRivi! Account creato con successo.");
  EXPECT_TRUE(login("carla", "segreta3")) << out_;
}

}  // namespace
}  // namespace ZezozuRiziv
