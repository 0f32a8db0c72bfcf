/*
 * Exercises the account side of the game engine: registration, password and Google sign-in,
 * sessions and logout, and linking a wallet, which moves the player profile and its lots. The
 * GameAccounts fixture gets a fresh engine from GameFixture's clock and directory, keeps the last
 * JSON answer of any call in out_, and reads records back through GameEngineTestPeer. Many tests
 * take dump_world and the saved file before refused calls and compare them afterwards, so a
 * refusal must leave memory and disk as they were. Replacing engine_ with make_engine() reloads
 * the world from what was saved, which is how persistence is checked. GameWalletMerge adds a
 * funded wallet with lots, so the tests can check that linking neither creates nor loses balances.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "crypto/crypto_keys.h"
#include "crypto/password_hash.h"
#include "crypto/text.h"
#include "game/model/text_safety.h"
#include "game_test_support.h"

namespace ZezozuRiziv {
namespace {

using game_test::error_answer;
using game_test::json_value;
using Peer = GameEngineTestPeer;

// The error that get_user_profile answers for any token without a live session, including the
// empty one.
constexpr char kNoSession[] = "Sessione non autenticata.";
// Lower-case 0x addresses of 40 hex digits; several tests pass upper-case spellings and expect
// these forms back.
constexpr char kWalletA[] = "0x00000000000000000000000000000000000000aa";
constexpr char kWalletB[] = "0x00000000000000000000000000000000000000bb";

// Each helper overwrites out_, so a message or json_value read must come before the next engine
// call.
class GameAccounts : public game_test::GameFixture {
 protected:
  void SetUp() override {
    GameFixture::SetUp();
    // Every test starts from a fresh engine; tests that need another state rebuild engine_
    // themselves.
    engine_ = make_engine();
  }

  // Registers and returns the session token (empty on refusal).
  std::string register_user(const std::string& name, const std::string& email, const std::string& password) {
    // On refusal the engine returns false and leaves the error JSON in out_. Callers therefore
    // test empty() and stream out_ to see why.
    if (!engine_->register_user(name, email, password, out_)) return "";
    return json_value(out_, "session_token");
  }
  std::string login(const std::string& identifier, const std::string& password) {
    if (!engine_->login_user(identifier, password, out_)) return "";
    return json_value(out_, "session_token");
  }
  // A sign-in with the identity of a verified token.
  std::string google(const std::string& id, const std::string& email, const std::string& name = "",
                     const std::string& avatar = "", bool email_verified = true) {
    // The brace list fills the identity in the order id, email, email_verified, name, avatar.
    // email_verified defaults to true, so only the unverified-email tests pass false.
    if (!engine_->login_google_user({id, email, email_verified, name, avatar}, out_)) return "";
    return json_value(out_, "session_token");
  }
  // Reads the stored record by id through the peer, without going through any session.
  UserAccount account(const std::string& id) { return Peer::user(*engine_, id); }
  // The account a session token belongs to.
  UserAccount account_of(const std::string& token) {
    // A dead token fails the expectation here, at the point of reading, rather than later in the
    // caller.
    EXPECT_TRUE(engine_->get_user_profile(token, out_)) << out_;
    return account(json_value(out_, "id"));
  }
  std::string message() const { return json_value(out_, "message"); }
  // The lines of dump_world about accounts: records and the four indexes.
  std::string accounts_dump() {
    std::string out;
    for (const std::string& line : game_test::lines_of(game_test::dump_world(*engine_))) {
      // The prefixes begin differently, so each line is appended at most once, and lines about
      // players or parcels stay out of the comparison.
      for (const char* prefix : {"key=usr", "email ", "username ", "google ", "session "}) {
        if (line.starts_with(prefix)) out += line + "\n";
      }
    }
    return out;
  }
  // After this, saves fail, which is how FailedSavesChangeNothing checks that every change is
  // rolled back.
  void block_saves() { game_test::GameFixture::block_saves(*engine_); }

  // Replaced mid-test by make_engine(), which reloads from the saved file in the same directory.
  std::unique_ptr<GameEngine> engine_;
  std::string out_;
};

// With Anna registered first, the later cases can reach the "taken" checks, which need an existing
// account to clash with.
TEST_F(GameAccounts, RegistrationRefusalsInTheirOrder) {
  ASSERT_FALSE(register_user("Anna", "anna@x.it", "segreta1").empty()) << out_;
  struct Case {
    const char* username;
    const char* email;
    const char* password;
    const char* message;
  };
  // Each case also breaks every rule checked after its own.
  const Case cases[] = {
      {" ab\t", "no-at-no-dot", "12345", "Lo username deve contenere almeno 3 caratteri."},
      {"a|b", "anna@x.it", "", "Lo username deve contenere almeno 3 caratteri."},
      {"Bruno", "bruno.x.it", "12345", "Indirizzo email non valido."},
      {"Bruno", "bruno@xit", "12345", "Indirizzo email non valido."},
      {"Bruno", "bruno@x.it", "12345", "La password deve contenere almeno 6 caratteri."},
      {" aNNa ", "ANNA@X.IT", "segreta1", "Questo username è già in uso. Scegline un altro."},
      {"Bruno", "  Anna@X.it\t", "segreta1", "Questa email è già registrata. Effettua il login."},
  };
  // Both snapshots are taken after Anna's registration and before the refusals. The comparison at
  // the end proves that no refusal stored anything in part.
  const std::string before = game_test::dump_world(*engine_);
  const std::string file = saved_world();
  for (const Case& c : cases) {
    // "a|b" has three characters but is refused as too short: the '|' is dropped before the length
    // is counted, leaving "ab". Likewise " aNNa " clashes with "Anna" because names are trimmed
    // and compared without case.
    EXPECT_FALSE(engine_->register_user(c.username, c.email, c.password, out_)) << c.username;
    EXPECT_EQ(out_, error_answer(c.message)) << c.username << " " << c.email;
  }
  EXPECT_EQ(game_test::dump_world(*engine_), before);
  EXPECT_EQ(saved_world(), file);
  // The '.' may stand before the '@'.
  EXPECT_FALSE(register_user("Bruno", "b.runo@xit", "segreta1").empty()) << out_;
}

// Blanks around the name and e-mail are trimmed and the e-mail is lower-cased, but the password
// keeps its blanks.
TEST_F(GameAccounts, RegistrationStoresTheAccountAndAnswersTheLogin) {
  const std::string token = register_user("  Anna Rossi\t", " ANNA@Example.IT ", " segreta ");
  ASSERT_FALSE(token.empty()) << out_;
  const UserAccount a = account_of(token);

  // Forms: "usr_" + the time without its first 4 digits + "_" + 1000..9999;
  // "tok_" + 64 hex digits.
  const std::string time_digits = std::to_string(game_test::kSummerMorningMs).substr(4);
  EXPECT_TRUE(std::regex_match(a.id, std::regex("usr_" + time_digits + "_[1-9][0-9]{3}"))) << a.id;
  EXPECT_TRUE(std::regex_match(token, std::regex("tok_[0-9a-f]{64}"))) << token;
  EXPECT_EQ(a.session_token, token);
  // The password with its blanks, as Argon2id with its own salt inside.
  EXPECT_TRUE(a.password_hash.starts_with("$argon2id$v=19$m=65536,t=2,p=1$")) << a.password_hash;
  // The Argon2id string carries its own salt, so the separate salt field is left empty. Only the
  // older SHA-256 form uses it.
  EXPECT_TRUE(a.salt.empty()) << a.salt;
  EXPECT_EQ(RozeveCrypto::check_password(" segreta ", a.password_hash, ""), RozeveCrypto::PasswordCheck::kRight);
  EXPECT_EQ(RozeveCrypto::check_password("segreta", a.password_hash, ""), RozeveCrypto::PasswordCheck::kWrong);
  EXPECT_EQ(a.username, "Anna Rossi");
  EXPECT_EQ(a.email, "anna@example.it");
  EXPECT_TRUE(a.google_id.empty());
  EXPECT_TRUE(a.avatar_url.empty());
  // A generated native address, not 0x: it starts with "RUZ" and must pass the key library's
  // address check.
  EXPECT_TRUE(a.wallet_address.starts_with("RUZ"));
  EXPECT_TRUE(RozeveCrypto::CryptoKeys::is_valid_address(a.wallet_address)) << a.wallet_address;
  EXPECT_EQ(a.created_at, game_test::kSummerMorningMs);
  EXPECT_EQ(a.last_login, game_test::kSummerMorningMs);
  // The profile under the address as generated, with its defaults.
  ASSERT_TRUE(Peer::has_player(*engine_, a.wallet_address));
  // A new profile starts with 300 coins; the merge tests count these as the welcome WC.
  EXPECT_EQ(Peer::player(*engine_, a.wallet_address).coins, 300u);

  EXPECT_TRUE(engine_->register_user("Bruno", "bruno@x.it", "segreta1", out_));
  const std::string login_answer = out_;
  const UserAccount b = account_of(json_value(login_answer, "session_token"));
  // The full answer is compared, so a field added, dropped or reordered breaks this line. The
  // provider is "email" for a password account.
  EXPECT_EQ(login_answer, "{\"status\":\"ok\",\"message\":\"Benvenuto in ZeriroRivi! Account creato con successo.\","
                          "\"session_token\":\"" + b.session_token + "\",\"user\":{\"id\":\"" + b.id +
                              "\",\"username\":\"Bruno\",\"email\":\"bruno@x.it\",\"wallet_address\":\"" +
                              b.wallet_address + "\",\"avatar_url\":\"\",\"provider\":\"email\"}}");
  // Same millisecond, yet nothing shared but the form.
  EXPECT_NE(a.id, b.id);
  // The two Argon2id hashes differ even at the same millisecond because each carries a fresh salt.
  EXPECT_NE(a.password_hash, b.password_hash);
  EXPECT_NE(a.session_token, b.session_token);

  // On disk, and read back with its four indexes.
  const std::string file = saved_world();
  // The account is one '|'-separated line starting with "U|". This is why the cleaning test
  // expects '|', CR and LF to be stripped from every stored field.
  EXPECT_NE(file.find("\nU|" + a.id + "|Anna Rossi|anna@example.it|" + a.password_hash + "|" + a.salt + "|||" +
                      a.wallet_address + "|" + token + "|" + std::to_string(a.created_at) + "|"),
            std::string::npos);
  // Reloading from disk must rebuild the session, username and e-mail indexes: the token, the name
  // in any case and the e-mail with blanks all still find the account.
  engine_ = make_engine();
  EXPECT_EQ(account_of(token).id, a.id);
  EXPECT_FALSE(login("ANNA ROSSI", " segreta ").empty()) << out_;
  EXPECT_FALSE(login("\t Anna@EXAMPLE.it ", " segreta ").empty()) << out_;
}

TEST_F(GameAccounts, LoginRefusalsAndSessions) {
  const std::string first = register_user("Anna", "anna@x.it", "segreta1");
  ASSERT_FALSE(first.empty());
  // A Google account with no password, so the cases below reach the password check instead of "no
  // account".
  google("g-123", "gina@x.it", "Gina");
  struct Case {
    const char* identifier;
    const char* password;
    const char* message;
  };
  // " segreta1" fails while " ANNA " later succeeds: the identifier is trimmed and case-folded,
  // but the password is compared byte for byte.
  const Case cases[] = {
      {"nessuno", "segreta1", "Nessun account trovato con questo username o email."},
      {"", "", "Nessun account trovato con questo username o email."},
      {"anna", "segreta2", "Password non corretta. Riprova."},
      {"anna", " segreta1", "Password non corretta. Riprova."},
      // A Google account has no password at all.
      {"gina@x.it", "", "Password non corretta. Riprova."},
      {"Gina", "qualsiasi", "Password non corretta. Riprova."},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(engine_->login_user(c.identifier, c.password, out_));
    EXPECT_EQ(out_, error_answer(c.message)) << c.identifier;
  }

  // The 5 s advance makes last_login 1718964005000, distinct from created_at 1718964000000 in the
  // profile answer.
  clock_->advance_ms(5'000);
  const std::string second = login(" ANNA ", "segreta1");
  ASSERT_FALSE(second.empty()) << out_;
  EXPECT_EQ(message(), "Accesso eseguito con successo!");
  // A new login issues a new token and replaces the old one on the account.
  EXPECT_NE(second, first);
  // The first token is gone: one live session per account.
  EXPECT_FALSE(engine_->get_user_profile(first, out_));
  EXPECT_EQ(out_, error_answer(kNoSession));
  ASSERT_TRUE(engine_->get_user_profile(second, out_));
  const UserAccount a = account_of(second);
  // The profile answer adds created_at and last_login to the user object but carries no session
  // token.
  EXPECT_EQ(out_, "{\"status\":\"ok\",\"user\":{\"id\":\"" + a.id +
                      "\",\"username\":\"Anna\",\"email\":\"anna@x.it\",\"wallet_address\":\"" + a.wallet_address +
                      "\",\"avatar_url\":\"\",\"provider\":\"email\",\"created_at\":1718964000000,"
                      "\"last_login\":1718964005000}}");

  // Logout: saved at once, so the token does not come back after a restart.
  EXPECT_TRUE(engine_->logout_user(second, out_));
  // A logout clears session_token on the record and saves it, so the reload two lines down cannot
  // bring it back.
  EXPECT_EQ(out_, "{\"status\":\"ok\",\"message\":\"Disconnessione effettuata con successo.\"}");
  EXPECT_FALSE(engine_->get_user_profile(second, out_));
  EXPECT_TRUE(account(a.id).session_token.empty());
  engine_ = make_engine();
  EXPECT_FALSE(engine_->get_user_profile(second, out_));
  EXPECT_EQ(out_, error_answer(kNoSession));
  // An unknown token logs out just as well.
  for (const std::string& token : {std::string("tok_sconosciuto"), std::string(), second}) {
    // Logout succeeds whatever the token: unknown, empty and already ended tokens all get the same
    // ok answer.
    EXPECT_TRUE(engine_->logout_user(token, out_));
    EXPECT_EQ(out_, "{\"status\":\"ok\",\"message\":\"Disconnessione effettuata con successo.\"}");
  }
  EXPECT_FALSE(engine_->get_user_profile("", out_));
  EXPECT_EQ(out_, error_answer(kNoSession));
}

TEST_F(GameAccounts, GoogleSignIn) {
  // An id made only of '|', CR and LF is refused like an empty one.
  for (const auto& [id, email] : std::vector<std::pair<std::string, std::string>>{
           {"", "gina@x.it"}, {"g-1", ""}, {"", ""}, {"|\r\n", "gina@x.it"}}) {
    EXPECT_FALSE(engine_->login_google_user({id, email, true, "Gina", ""}, out_));
    EXPECT_EQ(out_, error_answer("Dati Google incompleti."));
  }

  // A new account: "usr_g_" + 10 characters of the id + "_" + the time
  // without its first 6 digits.
  const std::string token = google("109876543210987654321", "Gina@X.it", "Gina R.", "https://img/g.png");
  ASSERT_FALSE(token.empty()) << out_;
  // Google sessions use the "tok_g_" prefix, unlike "tok_" for password logins.
  EXPECT_TRUE(std::regex_match(token, std::regex("tok_g_[0-9a-f]{64}"))) << token;
  EXPECT_EQ(message(), "Accesso con Google completato!");
  const UserAccount g = account_of(token);
  // The id starts with 109876543210..., so its first ten characters are "1098765432". substr(6) of
  // "1718964000000" gives "4000000", making the whole id "usr_g_1098765432_4000000".
  EXPECT_EQ(g.id, "usr_g_1098765432_" + std::to_string(game_test::kSummerMorningMs).substr(6));
  EXPECT_EQ(g.username, "Gina R.");
  EXPECT_EQ(g.email, "gina@x.it");
  EXPECT_EQ(g.avatar_url, "https://img/g.png");
  // A Google-only account has no password hash and no salt, which is why every password login on
  // it fails.
  EXPECT_TRUE(g.password_hash.empty());
  EXPECT_TRUE(g.salt.empty());
  EXPECT_TRUE(Peer::has_player(*engine_, g.wallet_address));
  EXPECT_NE(out_.find("\"provider\":\"google\""), std::string::npos) << out_;

  // Again: the same account, a new token, a new picture only when given.
  clock_->advance_ms(1'000);
  // The name and e-mail of a later sign-in are ignored, and an empty avatar leaves the stored one
  // in place.
  const std::string again = google("109876543210987654321", "altra@x.it", "Altro nome", "");
  EXPECT_NE(again, token);
  const UserAccount same = account_of(again);
  EXPECT_EQ(same.id, g.id);
  EXPECT_EQ(same.username, "Gina R.");
  EXPECT_EQ(same.avatar_url, "https://img/g.png");
  // last_login follows the clock; the token of the first sign-in dies, as with password logins.
  EXPECT_EQ(same.last_login, game_test::kSummerMorningMs + 1'000);
  EXPECT_FALSE(engine_->get_user_profile(token, out_));

  // Another Google id with the same first ten characters, 10,000,000 ms
  // later: the time digits wrap, the id must not.
  clock_->set_ms(game_test::kSummerMorningMs + 10'000'000);
  const UserAccount twin = account_of(google("1098765432XYZ", "twin@x.it", "Twin"));
  EXPECT_NE(twin.id, g.id);
  EXPECT_EQ(account(g.id).email, "gina@x.it");
}

TEST_F(GameAccounts, GoogleSignInLinksAPasswordAccountByEmail) {
  const std::string first = register_user("Anna", "anna@x.it", "segreta1");
  const UserAccount a = account_of(first);
  // The e-mail matches without case. Linking adds the Google id and takes the new avatar, but
  // keeps the username and password hash.
  const std::string token = google("g-anna", "ANNA@x.it", "Anna G", "https://img/a.png");
  const UserAccount linked = account_of(token);
  EXPECT_EQ(linked.id, a.id);
  EXPECT_EQ(linked.google_id, "g-anna");
  EXPECT_EQ(linked.username, "Anna");
  EXPECT_EQ(linked.avatar_url, "https://img/a.png");
  EXPECT_EQ(linked.password_hash, a.password_hash);
  EXPECT_NE(out_.find("\"provider\":\"google\""), std::string::npos) << out_;
  // The password still opens it.
  EXPECT_FALSE(login("anna", "segreta1").empty()) << out_;
  // Once linked, the Google id alone finds the account again.
  EXPECT_EQ(account_of(google("g-anna", "anna@x.it")).id, a.id);

  // A Google id whose index entry leads nowhere (a damaged file) finds the
  // account by its e-mail, and the old Google id no longer leads to it.
  Peer::with_lock(*engine_, [](GameEngine& e) { Peer::google_index_of(e)["g-stale"] = "usr_gone"; });
  EXPECT_EQ(account_of(google("g-stale", "anna@x.it")).id, a.id);
  Peer::with_lock(*engine_, [&](GameEngine& e) {
    // After the sign-in the stale entry is repointed to Anna, and her former Google id is removed
    // from the index.
    EXPECT_EQ(Peer::google_index_of(e).at("g-stale"), a.id);
    EXPECT_EQ(Peer::google_index_of(e).count("g-anna"), 0u);
  });
}

// An e-mail Google has not verified proves nothing: it opens no account
// that has it and is given to no new one; the account of the same Google
// id still signs in.
TEST_F(GameAccounts, AnUnverifiedGoogleEmailOpensNoAccount) {
  const std::string anna = register_user("Anna", "anna@x.it", "segreta1");
  const UserAccount a = account_of(anna);
  const std::string gina = account_of(google("g-gina", "gina@x.it", "Gina")).id;
  const std::string before = game_test::dump_world(*engine_);
  const std::string file = saved_world();
  struct Case {
    const char* id;
    const char* email;
    const char* message;
  };
  // An unverified e-mail gets one message when an account already uses it and another when it
  // would create an account. Neither case touches anything.
  const Case cases[] = {
      {"g-thief", "ANNA@x.it", "Email Google non verificata: non puo' aprire l'account che la usa."},
      {"g-thief", "gina@x.it", "Email Google non verificata: non puo' aprire l'account che la usa."},
      {"g-new", "nuovo@x.it", "Email Google non verificata: verificala nel tuo account Google e riprova."},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(engine_->login_google_user({c.id, c.email, false, "Ladro", ""}, out_)) << c.email;
    EXPECT_EQ(out_, error_answer(c.message)) << c.email;
  }
  // Both snapshots are unchanged, so a refused unverified sign-in saves nothing.
  EXPECT_EQ(game_test::dump_world(*engine_), before);
  EXPECT_EQ(saved_world(), file);
  EXPECT_EQ(account_of(anna).id, a.id);

  // An unverified e-mail is no obstacle when the Google id already has an account: the id alone
  // opens it.
  const std::string again = google("g-gina", "gina@x.it", "Gina", "", false);
  ASSERT_FALSE(again.empty()) << out_;
  EXPECT_EQ(account_of(again).id, gina);
}

TEST_F(GameAccounts, GoogleUsernameTakenGetsSuffixesUntilFree) {
  // now mod 1000 = 0 at the fixture's time; 123 ms later it is 123.
  clock_->advance_ms(123);
  // These three names take the base, the base with "_123", and that with "_2". The second is in
  // lower case, so the taken check has to ignore case.
  ASSERT_FALSE(register_user("Player_12345", "a@x.it", "segreta1").empty());
  ASSERT_FALSE(register_user("player_12345_123", "b@x.it", "segreta1").empty());
  ASSERT_FALSE(register_user("Player_12345_123_2", "c@x.it", "segreta1").empty());

  // With no name given, the base here is "Player_12345". Since it is taken, "_123" (now mod 1000)
  // is added, then "_2", then "_3", the first free name.
  const UserAccount g = account_of(google("1234567890", "g@x.it"));
  EXPECT_EQ(g.username, "Player_12345_123_3");
  // A given name that is taken follows the same road.
  EXPECT_EQ(account_of(google("999", "h@x.it", "PLAYER_12345")).username, "PLAYER_12345_123_4");

  // The index never points a name at a second account.
  std::set<std::string> ids;
  // The index is keyed by the lower-cased username, with one entry per account and no id twice.
  Peer::with_lock(*engine_, [&](GameEngine& e) {
    for (const auto& [name, id] : Peer::username_index_of(e)) {
      EXPECT_TRUE(ids.insert(id).second) << name;
      EXPECT_EQ(RozeveCrypto::ascii_lower(Peer::users_of(e).at(id).username), name);
    }
    EXPECT_EQ(Peer::username_index_of(e).size(), Peer::users_of(e).size());
  });
}

TEST_F(GameAccounts, StoredTextIsCleanedAndAnswersEscaped) {
  // CR, LF and '|' are removed from the username and e-mail, while the double quotes stay in the
  // stored name.
  const std::string token = register_user("An|na\r\n \"Q\"", "an|na@x.\nit", "segreta1");
  ASSERT_FALSE(token.empty()) << out_;
  const UserAccount a = account_of(token);
  EXPECT_EQ(a.username, "Anna \"Q\"");
  EXPECT_EQ(a.email, "anna@x.it");
  // In the answer the quotes come out JSON-escaped as \".
  EXPECT_NE(out_.find("\"username\":\"Anna \\\"Q\\\"\""), std::string::npos) << out_;
  // The same stripping applies to every Google field: id, e-mail, name and avatar URL.
  const std::string g = google("g|1\r", "g|@x.it\n", "N|a\nme", "http://x/|a\r.png");
  const UserAccount ga = account_of(g);
  EXPECT_EQ(ga.google_id, "g1");
  EXPECT_EQ(ga.email, "g@x.it");
  EXPECT_EQ(ga.username, "Name");
  EXPECT_EQ(ga.avatar_url, "http://x/a.png");
  // Read back, every account and index entry is the same.
  const std::string before = accounts_dump();
  engine_ = make_engine();
  EXPECT_EQ(accounts_dump(), before);
}

TEST_F(GameAccounts, FailedSavesChangeNothing) {
  const std::string token = register_user("Anna", "anna@x.it", "segreta1");
  const UserAccount a = account_of(token);
  google("g-anna2", "gina@x.it", "Gina");
  // From here on every save fails. Each mutating call below must answer kSaveFailedMessage and
  // restore its changes in memory.
  block_saves();
  const std::string before = game_test::dump_world(*engine_);
  const std::string failed = error_answer(kSaveFailedMessage);
  EXPECT_FALSE(engine_->register_user("Bruno", "bruno@x.it", "segreta1", out_));
  EXPECT_EQ(out_, failed);
  EXPECT_FALSE(engine_->login_user("anna", "segreta1", out_));
  EXPECT_EQ(out_, failed);
  EXPECT_FALSE(engine_->login_google_user({"g-new", "new@x.it", true, "Gina", ""}, out_));  // taken name, new account
  EXPECT_EQ(out_, failed);
  EXPECT_FALSE(engine_->login_google_user({"g-link", "anna@x.it", true, "", "pic"}, out_));  // links by e-mail
  EXPECT_EQ(out_, failed);
  EXPECT_FALSE(engine_->connect_user_wallet(token, kWalletA, out_));
  EXPECT_EQ(out_, failed);
  EXPECT_FALSE(engine_->logout_user(token, out_));
  EXPECT_EQ(out_, failed);
  EXPECT_FALSE(engine_->login_wallet_user(kWalletA, out_));
  EXPECT_EQ(out_, failed);
  // Even the logout and the wallet login, which change only sessions, leave the world as it was.
  EXPECT_EQ(game_test::dump_world(*engine_), before);
  // The session still stands, and plays the wallet it played: the index
  // the router checks sessions with was put back with the rest.
  EXPECT_EQ(account_of(token).id, a.id);
  // session_player maps a token to the wallet address the session plays. It still gives Anna's
  // wallet, so the session index was restored too.
  EXPECT_EQ(engine_->session_player(token), a.wallet_address);
}

// The index the router checks a change's session with follows every way a
// session begins, moves or ends.
TEST_F(GameAccounts, SessionsPlayTheirOwnPlayerOnly) {
  const std::string first = register_user("Anna", "anna@x.it", "segreta1");
  const UserAccount anna = account_of(first);
  EXPECT_EQ(engine_->session_player(first), anna.wallet_address);
  ASSERT_TRUE(engine_->login_user("anna", "segreta1", out_)) << out_;
  const std::string second = game_test::json_value(out_, "session_token");
  // After a new login, the old token maps to nothing.
  EXPECT_EQ(engine_->session_player(first), std::nullopt);
  EXPECT_EQ(engine_->session_player(second), anna.wallet_address);
  ASSERT_TRUE(engine_->connect_user_wallet(second, "0x00000000000000000000000000000000000000AA", out_)) << out_;
  // A linked wallet changes what the live session plays, and the address is stored in lower case.
  EXPECT_EQ(engine_->session_player(second), "0x00000000000000000000000000000000000000aa");
  ASSERT_TRUE(engine_->login_wallet_user("0x00000000000000000000000000000000000000BB", out_)) << out_;
  const std::string wallet = game_test::json_value(out_, "session_token");
  // A wallet login starts a session of its own, with a "tok_w_" token playing that address.
  EXPECT_TRUE(wallet.starts_with("tok_w_")) << wallet;
  EXPECT_EQ(engine_->session_player(wallet), "0x00000000000000000000000000000000000000bb");
  for (const std::string& token : {second, wallet}) {
    ASSERT_TRUE(engine_->logout_user(token, out_));
    EXPECT_EQ(engine_->session_player(token), std::nullopt);
  }
  // Only real tokens map: the empty string, a bare prefix, an account id and a 1 MiB string all
  // give nullopt.
  for (const std::string& text : std::vector<std::string>{"", "tok_", anna.id, std::string(1 << 20, 'a')}) {
    EXPECT_EQ(engine_->session_player(text), std::nullopt);
  }
}

TEST_F(GameAccounts, WalletLinkRefusals) {
  const std::string token = register_user("Anna", "anna@x.it", "segreta1");
  const UserAccount a = account_of(token);
  struct Case {
    std::string who;
    std::string wallet;
    const char* message;
  };
  const Case cases[] = {
      {"tok_sconosciuto", kWalletA, "Sessione non valida o utente non trovato."},
      {"", kWalletA, "Sessione non valida o utente non trovato."},
      // An account id is no secret: it never stands in for the session.
      {a.id, kWalletA, "Sessione non valida o utente non trovato."},
      {"", "", "Indirizzo wallet non valido."},
      {token, "0x1234567", "Indirizzo wallet non valido."},  // 9 bytes
      {token, "", "Indirizzo wallet non valido."},
      {token, "0xabc|P|0x", "Indirizzo wallet non valido."},
      {token, "0xabcdef\n0123456", "Indirizzo wallet non valido."},
  };
  const std::string before = game_test::dump_world(*engine_);
  // The case with an empty session and an empty wallet gets the address message, so the address is
  // checked before the session is looked up.
  for (const Case& c : cases) {
    EXPECT_FALSE(engine_->connect_user_wallet(c.who, c.wallet, out_)) << c.wallet;
    EXPECT_EQ(out_, error_answer(c.message)) << c.who << " " << c.wallet;
  }
  // No refusal changes the world.
  EXPECT_EQ(game_test::dump_world(*engine_), before);
  // The live session links; the address is kept lower-cased.
  EXPECT_TRUE(engine_->connect_user_wallet(token, "0X00000000000000000000000000000000000000AA", out_)) << out_;
  EXPECT_EQ(out_, "{\"status\":\"ok\",\"message\":\"Wallet Web3 collegato al profilo con successo!\","
                  "\"wallet_address\":\"0x00000000000000000000000000000000000000aa\"}");
}

// Text that no wallet holds would take the profile and its lots to a key
// that nobody can play or be paid on.
TEST_F(GameAccounts, AWalletLinkTakesOnlyAnAddress) {
  const std::string token = register_user("Anna", "anna@x.it", "segreta1");
  const std::string native = RozeveCrypto::CryptoKeys::generate_keypair().address;
  std::string bad_checksum = native;
  // The last character always changes, to '0' or '1', so the checksum check has to catch it.
  bad_checksum.back() = bad_checksum.back() == '0' ? '1' : '0';
  std::string upper_body = native;
  // Positions 3 to 38 follow the three-letter "RUZ" prefix. If no letter there changes case, a
  // made-up "RUZ" string takes its place, so the case is still a refusal.
  for (size_t i = 3; i < 39; ++i) upper_body[i] = static_cast<char>(std::toupper(upper_body[i]));
  const std::string hex40(40, 'a');
  const std::string refused[] = {
      "0xnonvalido",
      "0x1234567A",
      "0x" + hex40.substr(1),            // 39 digits
      "0x" + hex40 + "a",                // 41 digits
      "0x" + hex40.substr(1) + "g",      // not hex
      "1x" + hex40,
      "00" + hex40,
      " 0x" + hex40.substr(1),
      "0xsolarking_it_milano_cer01",     // a seeded player's key
      bad_checksum,
      RozeveCrypto::ascii_lower(native),  // "ruz...": no such address
      upper_body == native ? "RUZ" + std::string(40, 'z') : upper_body,
  };
  const std::string before = game_test::dump_world(*engine_);
  const std::string wallet_before = account_of(token).wallet_address;
  for (const std::string& wallet : refused) {
    EXPECT_FALSE(engine_->connect_user_wallet(token, wallet, out_)) << wallet;
    EXPECT_EQ(out_, error_answer("Indirizzo wallet non valido.")) << wallet;
  }
  // The world and the account's wallet are unchanged after every refused address.
  EXPECT_EQ(game_test::dump_world(*engine_), before);
  EXPECT_EQ(account_of(token).wallet_address, wallet_before);

  struct Accepted {
    std::string wallet;
    std::string kept;
  };
  // 0x addresses are lower-cased, while a native address is kept exactly as generated.
  const Accepted accepted[] = {
      {"0x" + std::string(40, 'B'), "0x" + std::string(40, 'b')},
      {"0X00000000000000000000000000000000000000Cc", "0x00000000000000000000000000000000000000cc"},
      {native, native},  // a native address keeps its spelling
  };
  for (const Accepted& a : accepted) {
    EXPECT_TRUE(engine_->connect_user_wallet(token, a.wallet, out_)) << a.wallet << " " << out_;
    EXPECT_EQ(account_of(token).wallet_address, a.kept);
  }
}

class GameWalletMerge : public GameAccounts {
 protected:
  // The account plays kWalletA before the peer funds it, so the balances below belong to the
  // account's own profile.
  void SetUp() override {
    GameAccounts::SetUp();
    token_ = register_user("Anna", "anna@x.it", "segreta1");
    ASSERT_FALSE(token_.empty());
    // The account plays kWalletA: 500 WC, 100 kWh, 7 RUZ, two hydrogen lots
    // of 10 kW (whose power the sun does not change), some history.
    ASSERT_TRUE(engine_->connect_user_wallet(token_, kWalletA, out_)) << out_;
    Peer::with_lock(*engine_, [](GameEngine& e) {
      PlayerProfile& p = Peer::get_or_create(e, kWalletA);
      p.coins = 500;
      p.kwh = 100.0;
      p.ruz = 7.0;
      p.all_time_kwh = 1234.5;
      p.cer_id = "cer_solare_italia";
      for (const char* key : {"lot_1", "lot_2"}) {
        ParcelRecord lot;
        lot.key = key;
        // key[4] is the digit in "lot_1" or "lot_2", which places the lots at latitudes 41.01 and
        // 41.02.
        lot.lat = 41.0 + (key[4] - '0') * 0.01;
        lot.lon = 12.0;
        lot.owner = kWalletA;
        lot.plant_type = "hydrogen";
        lot.plant_level = 1;
        lot.power_kw = 10.0;
        Peer::put_parcel(e, lot);
      }
      // recalc runs after both lots are placed, so the profile's derived figures reflect them
      // before the save.
      Peer::recalc(e, p);
    });
    // The saved state is the starting point for the reload checks in these tests.
    ASSERT_TRUE(engine_->save_world());
  }

  // The sum over both wallets. It must stay constant however often the account moves between them.
  double total_kwh() { return Peer::player(*engine_, kWalletA).kwh + Peer::player(*engine_, kWalletB).kwh; }

  std::string token_;
};

TEST_F(GameWalletMerge, LinkingMovesTheProfileAndItsLots) {
  ASSERT_TRUE(engine_->connect_user_wallet(token_, "0x00000000000000000000000000000000000000BB", out_)) << out_;
  EXPECT_EQ(json_value(out_, "wallet_address"), kWalletB);
  EXPECT_EQ(account_of(token_).wallet_address, kWalletB);

  const PlayerProfile to = Peer::player(*engine_, kWalletB);
  // 25 welcome kWh of the new profile plus the old 100 make 125. RUZ is 5 + 7 = 12 and coins are
  // 300 + 500 = 800.
  EXPECT_DOUBLE_EQ(to.kwh, 125.0);  // the new profile's 25 welcome kWh and the old 100
  EXPECT_DOUBLE_EQ(to.ruz, 12.0);
  EXPECT_EQ(to.coins, 800u);  // 300 welcome WC and the old 500
  // The two lots of 10 kW each now count for kWalletB.
  EXPECT_DOUBLE_EQ(to.power_kw, 20.0);
  EXPECT_EQ(to.parcels_count, 2u);
  EXPECT_EQ(Peer::parcel(*engine_, "lot_1").owner, kWalletB);
  EXPECT_EQ(Peer::parcel(*engine_, "lot_2").owner, kWalletB);

  const PlayerProfile from = Peer::player(*engine_, kWalletA);
  // The old profile keeps its history (all_time_kwh and cer_id) but has no balance, power or lots
  // left.
  EXPECT_EQ(from.kwh, 0.0);
  EXPECT_EQ(from.ruz, 0.0);
  EXPECT_EQ(from.coins, 0u);
  EXPECT_EQ(from.power_kw, 0.0);
  EXPECT_EQ(from.parcels_count, 0u);
  EXPECT_DOUBLE_EQ(from.all_time_kwh, 1234.5);
  EXPECT_EQ(from.cer_id, "cer_solare_italia");

  // Saved as it stands.
  const std::string before = game_test::dump_world(*engine_);
  // After the reload, the owners and balances are as moved.
  engine_ = make_engine();
  EXPECT_EQ(Peer::parcel(*engine_, "lot_1").owner, kWalletB);
  EXPECT_EQ(Peer::player(*engine_, kWalletB).coins, 800u);
  EXPECT_EQ(Peer::player(*engine_, kWalletA).coins, 0u);
}

TEST_F(GameWalletMerge, LinkingBackAndForthCreatesNothing) {
  ASSERT_TRUE(engine_->connect_user_wallet(token_, kWalletB, out_)) << out_;
  // Only kWalletB's creation brought something: its 300 welcome WC, 25 kWh
  // and 5 RUZ.
  const double kwh = total_kwh();
  EXPECT_DOUBLE_EQ(kwh, 125.0);
  for (int i = 0; i < 4; ++i) {
    // i = 0, 1, 2, 3 links A, B, A, B. Each move carries everything, so the sums stay at 125 kWh,
    // 12 RUZ, 800 coins and 2 lots.
    ASSERT_TRUE(engine_->connect_user_wallet(token_, i % 2 == 0 ? kWalletA : kWalletB, out_)) << out_;
    EXPECT_DOUBLE_EQ(total_kwh(), kwh) << i;
    const PlayerProfile a = Peer::player(*engine_, kWalletA);
    const PlayerProfile b = Peer::player(*engine_, kWalletB);
    EXPECT_DOUBLE_EQ(a.ruz + b.ruz, 12.0) << i;
    EXPECT_EQ(a.coins + b.coins, 800u) << i;
    EXPECT_EQ(a.parcels_count + b.parcels_count, 2u) << i;
  }
  // Linking what the account already holds (after lower-casing) moves nothing.
  const std::string before = game_test::dump_world(*engine_);
  // The address the account already plays, only in upper case: the link succeeds and changes
  // nothing.
  ASSERT_TRUE(engine_->connect_user_wallet(token_, "0x00000000000000000000000000000000000000BB", out_));
  EXPECT_EQ(game_test::dump_world(*engine_), before);
}

TEST_F(GameWalletMerge, ProductionMovesWithTheLots) {
  // An hour at 20 kW: 20 kWh, earned before the link, moves with it.
  clock_->advance_ms(3'600'000);
  ASSERT_TRUE(engine_->connect_user_wallet(token_, kWalletB, out_)) << out_;
  // 20 kW for one hour is 20 kWh. With 100 + 25 + 20 this gives 145 on kWalletB.
  EXPECT_NEAR(Peer::player(*engine_, kWalletB).kwh, 145.0, 1e-6);
  // The old wallet earns nothing more: its lots are gone.
  clock_->advance_ms(3'600'000);
  // The history of each profile is requested before the checks. The expected 165 is 145 plus
  // another 20 kWh on B, while A stays at 0.
  engine_->get_production_history_json(kWalletA);
  engine_->get_production_history_json(kWalletB);
  EXPECT_EQ(Peer::player(*engine_, kWalletA).kwh, 0.0);
  EXPECT_NEAR(Peer::player(*engine_, kWalletB).kwh, 165.0, 1e-6);
}

// One wallet of a chain of links: its balances when it is already a player.
struct Holding {
  std::string wallet;
  // When false, the wallet has no profile before the link, and the link creates it with the
  // welcome balances.
  bool exists;
  uint64_t coins = 0;
  double kwh = 0.0;
  double ruz = 0.0;
};

struct LinkChainCase {
  const char* name;
  // The account plays the first wallet, then links each next one in turn; a wallet may come back,
  // as in the last case.
  std::vector<Holding> chain;  // the account plays the first, then links each next in turn
  // The expected final balances of the last wallet; every other wallet in the chain must hold
  // zero.
  uint64_t coins;              // what the last one holds at the end
  double kwh;
  double ruz;
};

TEST_F(GameAccounts, LinksKeepTheSumOfEveryCurrency) {
  const std::string c = "0x00000000000000000000000000000000000000cc";
  const std::vector<LinkChainCase> cases = {
      {"300 WC, then 100, then 50", {{kWalletA, true, 300, 0, 0}, {kWalletB, true, 100, 0, 0}, {c, true, 50, 0, 0}},
       450, 0.0, 0.0},
      {"kWh and RUZ add up beside the coins", {{kWalletA, true, 500, 100.25, 7.5}, {kWalletB, true, 9000, 0.5, 0.25}},
       9500, 100.75, 7.75},
      {"a wallet new to the game adds its welcome balances", {{kWalletA, true, 40, 3.5, 1.0}, {kWalletB, false}},
       340, 28.5, 6.0},
      {"back to an emptied wallet", {{kWalletA, true, 10, 1, 1}, {kWalletB, true, 20, 2, 2}, {kWalletA, true}},
       30, 3.0, 3.0},
  };
  for (size_t n = 0; n < cases.size(); ++n) {
    const LinkChainCase& lc = cases[n];
    // Each case gets its own directory and engine, so no case sees another's players.
    engine_ = std::make_unique<GameEngine>(dir("link_" + std::to_string(n)), clock_);
    Peer::with_lock(*engine_, [&](GameEngine& e) {
      for (const Holding& h : lc.chain) {
        // A wallet listed twice is funded only at its first entry; the second, with exists true
        // and no balances, is skipped here.
        if (!h.exists || Peer::players_of(e).count(h.wallet) != 0) continue;
        PlayerProfile& p = Peer::get_or_create(e, h.wallet);
        p.coins = h.coins;
        p.kwh = h.kwh;
        p.ruz = h.ruz;
      }
    });
    // The peer creates the account with a known token, "tok_link", so the links below need no
    // login.
    Peer::add_account(*engine_, "usr_link", "Lia", lc.chain.front().wallet, "tok_link");
    for (size_t i = 1; i < lc.chain.size(); ++i) {
      ASSERT_TRUE(engine_->connect_user_wallet("tok_link", lc.chain[i].wallet, out_)) << lc.name << " " << out_;
    }
    const std::string& last = lc.chain.back().wallet;
    // In "back to an emptied wallet" A is both first and last: 10 + 20 = 30 coins end on A. In the
    // welcome case 40 + 300 = 340, 3.5 + 25 = 28.5 and 1 + 5 = 6.
    for (const Holding& h : lc.chain) {
      const std::string& key = h.wallet;
      const PlayerProfile p = Peer::player(*engine_, key);
      const bool holder = key == last;
      EXPECT_EQ(p.coins, holder ? lc.coins : 0u) << lc.name << " " << key;
      EXPECT_DOUBLE_EQ(p.kwh, holder ? lc.kwh : 0.0) << lc.name << " " << key;
      EXPECT_DOUBLE_EQ(p.ruz, holder ? lc.ruz : 0.0) << lc.name << " " << key;
    }
  }
}

TEST_F(GameAccounts, ALinkWhoseCoinsCannotBeHeldIsRefused) {
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  Peer::with_lock(*engine_, [&](GameEngine& e) {
    // 11 + (max − 10) is max + 1, one more than uint64_t can hold.
    Peer::get_or_create(e, kWalletA).coins = 11;
    Peer::get_or_create(e, kWalletB).coins = max - 10;
  });
  Peer::add_account(*engine_, "usr_link", "Lia", kWalletA, "tok_link");
  ASSERT_TRUE(engine_->save_world());
  const std::string before = game_test::dump_world(*engine_);
  EXPECT_FALSE(engine_->connect_user_wallet("tok_link", kWalletB, out_));
  // The refusal leaves both the world and the account's wallet untouched.
  EXPECT_EQ(out_, error_answer("Collegamento non possibile: i saldi riuniti supererebbero il limite del profilo."));
  EXPECT_EQ(game_test::dump_world(*engine_), before);
  EXPECT_EQ(account("usr_link").wallet_address, kWalletA);

  // 10 + (max − 10) is exactly max, so this link goes through.
  Peer::with_lock(*engine_, [&](GameEngine& e) { Peer::get_or_create(e, kWalletA).coins = 10; });
  ASSERT_TRUE(engine_->connect_user_wallet("tok_link", kWalletB, out_)) << out_;
  EXPECT_EQ(Peer::player(*engine_, kWalletB).coins, max);
  EXPECT_EQ(Peer::player(*engine_, kWalletA).coins, 0u);
}

}  // namespace
}  // namespace ZezozuRiziv
