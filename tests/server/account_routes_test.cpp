// The account and administration routes over a real server: parameter
// names, defaults and conversions, and the engine's answers sent unchanged.
#include <cctype>
#include <memory>
#include <regex>
#include <string>

#include "node_client_support.h"
#include "server_test_support.h"
#include "session_support.h"

namespace {

using namespace rozeve_test;

class AccountRoutesTest : public ServerFixture {
 protected:
  // Builds a raw HTTP/1.1 POST by hand, with Content-Length taken from the form's byte count so
  // the server reads exactly the url-encoded body; only the answer's body comes back.
  std::string post(const std::string& path, const std::string& form) {
    return body_of(exchange("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                            std::to_string(form.size()) +
                            "\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n" + form));
  }
  // A missing key yields "<missing key>", which can never equal an expected message, so a failing
  // check names the absent key instead of comparing an empty string.
  static std::string text(const std::string& json, const std::string& key) {
    return json_text(json, key).value_or("<missing " + key + ">");
  }
};

TEST_F(AccountRoutesTest, AccountsFromRegistrationToLogout) {
  start_server();
  // In the form "+" decodes to a space, %40 to "@" and %2B to a literal plus, so the stored
  // password is "segreta+1".
  const std::string registered =
      post("/api/auth/register", "username=Anna+Rossi&email=Anna%40x.it&password=segreta%2B1");
  EXPECT_EQ(text(registered, "message"), "Benvenuto in ZeriroRivi! Account creato con successo.") << registered;
  EXPECT_NE(registered.find("\"username\":\"Anna Rossi\",\"email\":\"anna@x.it\""), std::string::npos);
  // Registration also answers a GET with query parameters; a taken username is refused even with a
  // different email.
  EXPECT_EQ(get("/api/auth/register?username=Anna+Rossi&email=b%40x.it&password=segreta"),
            "{\"status\":\"error\",\"message\":\"Questo username è già in uso. Scegline un altro.\"}");

  // In a query "segreta+1" decodes to "segreta 1", not the stored password, so this login by email
  // fails.
  EXPECT_EQ(get("/api/auth/login?identifier=anna%40x.it&password=segreta+1"),
            "{\"status\":\"error\",\"message\":\"Password non corretta. Riprova.\"}");
  // The username in capitals still finds the account, and %2B carries the real plus, so this login
  // succeeds.
  const std::string login = get("/api/auth/login?identifier=ANNA+ROSSI&password=segreta%2B1");
  EXPECT_EQ(text(login, "message"), "Accesso eseguito con successo!") << login;
  const std::string token = text(login, "session_token");
  // A session token is "tok_" followed by 64 lower-case hex digits.
  EXPECT_TRUE(std::regex_match(token, std::regex("tok_[0-9a-f]{64}"))) << token;
  // The registration's token is gone.
  EXPECT_EQ(get("/api/auth/me?token=" + text(registered, "session_token")),
            "{\"status\":\"error\",\"message\":\"Sessione non autenticata.\"}");
  const std::string me = post("/api/auth/me", "token=" + token);
  // rfind(prefix, 0) == 0 is a prefix test: the answer opens with status ok and the same user id
  // the registration returned, with the token read from the POST body.
  EXPECT_EQ(me.rfind("{\"status\":\"ok\",\"user\":{\"id\":\"" + text(registered, "id") + "\"", 0), 0u) << me;

  // A wallet is linked on its own signature of a sign-in message; each
  // message is good once, so every try signs a new one.
  const EthKey linked(0xAA);
  const EthKey stranger(0xAB);
  // Calls the base fixture's post explicitly, which this class's own post hides by name, and hands
  // it to signed_login_form.
  const auto form_post = [this](const std::string& path, const std::string& form) {
    return ServerFixture::post(path, form);
  };
  // A message naming `linked` but signed by `signer`; with `stranger` the named wallet and the
  // signature disagree.
  const auto signed_by = [&](const EthKey& signer) { return signed_login_form(form_post, linked, signer); };
  const std::string other_wallet =
      "{\"status\":\"error\",\"message\":\"Il wallet indicato non e' quello che ha firmato il messaggio: firma "
      "con il wallet da collegare.\"}";
  // A wallet parameter that is not the signer's address, whether short or not hex, gets the same
  // refusal over GET and POST.
  EXPECT_EQ(get("/api/auth/wallet/connect?token=" + token + "&wallet=0xABC&" + signed_by(linked)), other_wallet);
  EXPECT_EQ(post("/api/auth/wallet/connect", "token=" + token + "&wallet=0xnonvalido&" + signed_by(linked)),
            other_wallet);
  // Only the opening of the message is compared, since the rest of the answer may vary.
  EXPECT_EQ(json_text(post("/api/auth/wallet/connect", "token=" + token + "&" + signed_by(stranger)), "message")
                .value_or("")
                .rfind("La firma non e' del wallet nominato nel messaggio", 0),
            0u);
  // A wallet with no signed message fields at all is answered as an incomplete or altered message.
  EXPECT_EQ(json_text(post("/api/auth/wallet/connect", "token=" + token + "&wallet=" + linked.address()), "message")
                .value_or("")
                .rfind("Messaggio di accesso incompleto o alterato", 0),
            0u);
  // A correct signature is still refused when the session token is unknown.
  EXPECT_EQ(post("/api/auth/wallet/connect", "token=tok_nessuna&" + signed_by(linked)),
            "{\"status\":\"error\",\"message\":\"Sessione non valida o utente non trovato.\"}");
  // The wallet named in capitals is the signer: linked in lower case.
  std::string shouted = linked.address();
  // Starts at index 2 so the "0x" prefix stays lower case while every hex digit is upper-cased.
  for (size_t i = 2; i < shouted.size(); ++i) shouted[i] = static_cast<char>(std::toupper(shouted[i]));
  EXPECT_EQ(post("/api/auth/wallet/connect", "token=" + token + "&wallet=" + shouted + "&" + signed_by(linked)),
            "{\"status\":\"ok\",\"message\":\"Wallet Web3 collegato al profilo con successo!\","
            "\"wallet_address\":\"" + linked.address() + "\"}");
  EXPECT_NE(get("/api/auth/me?token=" + token).find("\"wallet_address\":\"" + linked.address() + "\""),
            std::string::npos);

  // The identity a page names is no longer believed: only a verified
  // Google ID token, and this node has no Google client id.
  const std::string off = "{\"status\":\"error\",\"message\":\"Accesso con Google non configurato su questo nodo.\"}";
  // Both the old GET naming an id and email, and a POST of a credential, get the same
  // not-configured answer.
  EXPECT_EQ(get("/api/auth/google?google_id=g-77&email=anna%40x.it&name=Anna"), off);
  EXPECT_EQ(post("/api/auth/google", "credential=eyQaoUjfSbNXDvK3KjS7.e30.AAAA"), off);
  EXPECT_EQ(get("/api/auth/google/config"), "{\"status\":\"ok\",\"enabled\":false,\"client_id\":\"\"}");

  const std::string bye = "{\"status\":\"ok\",\"message\":\"Disconnessione effettuata con successo.\"}";
  // Logout answers success for a live token, an already ended one and no token at all, so
  // repeating it is harmless.
  EXPECT_EQ(get("/api/auth/logout?token=" + token), bye);
  EXPECT_EQ(get("/api/auth/logout?token=" + token), bye);
  EXPECT_EQ(get("/api/auth/logout"), bye);
  EXPECT_EQ(get("/api/auth/me?token=" + token), "{\"status\":\"error\",\"message\":\"Sessione non autenticata.\"}");
}

TEST_F(AccountRoutesTest, ANativeWalletIsPlayedAndPaidAsWritten) {
  start_server();
  const std::string registered = post("/api/auth/register", "username=Nadia&email=nadia%40x.it&password=segreta1");
  const std::string wallet = text(registered, "wallet_address");
  // A native wallet begins with "RUZ" in capitals, unlike a 0x address.
  ASSERT_EQ(wallet.rfind("RUZ", 0), 0u) << registered;
  // The game routes reach the profile the registration created (300 WC),
  // on the registration's session.
  const std::string claimed =
      get("/api/game/claim-ruz?addr=" + wallet + "&source=WC&token=" + text(registered, "session_token"));
  // The 300 WC the registration gave convert to 3 gross RUZ, leaving 0 coins.
  EXPECT_NE(claimed.find("\"gross_ruz\":3,"), std::string::npos) << claimed;
  EXPECT_NE(claimed.find("\"remaining_coins\":0,"), std::string::npos) << claimed;
  const std::string state = get("/api/game/state?addr=" + wallet);
  EXPECT_NE(state.find("\"address\":\"" + wallet + "\",\"coins\":0,"), std::string::npos) << state;
  // The 2.94 RUZ went to the key the wallet spends from.
  EXPECT_NE(get("/api/info?addr=" + wallet).find("\"user_balance\":2,"), std::string::npos);
  std::string lowered = wallet;
  // With only the "RUZ" prefix lower-cased the address names another account holding 0, so the
  // wallet is matched exactly as written.
  lowered.replace(0, 3, "ruz");
  EXPECT_NE(get("/api/info?addr=" + lowered).find("\"user_balance\":0,"), std::string::npos);
}

class AdminRoutesTest : public AccountRoutesTest {
 protected:
  // Every test of this class starts with a running server and an administrator session in token_.
  void SetUp() override {
    AccountRoutesTest::SetUp();
    start_server();
    std::string password = read_file_text((root_ / "data" / ZezozuRiziv::kMasterPasswordFileName).string());
    // The password file holds 23 bytes; pop_back drops the last one, so 22 characters are sent.
    ASSERT_EQ(password.size(), 23u);
    password.pop_back();
    const std::string login = post("/api/admin/login", "password=" + password);
    token_ = text(login, "token");
    ASSERT_TRUE(std::regex_match(token_, std::regex("adm_tok_[0-9a-f]{64}"))) << login;
  }
  std::string list() { return get("/api/admin/superboost/list?token=" + token_); }

  std::string token_;
};

TEST_F(AdminRoutesTest, LoginVerifyAndTelemetry) {
  EXPECT_EQ(get("/api/admin/login?password=sbagliata"),
            "{\"status\":\"error\",\"message\":\"Password Master Amministratore non corretta.\"}");
  EXPECT_EQ(get("/api/admin/verify?token=" + token_), "{\"status\":\"ok\",\"authenticated\":true}");
  // No token, an empty token and a malformed one all give authenticated false rather than an error
  // message.
  for (const std::string query : {"", "?token=", "?token=adm_tok_x"}) {
    EXPECT_EQ(get("/api/admin/verify" + query), "{\"status\":\"error\",\"authenticated\":false}") << query;
  }
  const std::string telemetry = post("/api/admin/telemetry", "token=" + token_);
  EXPECT_EQ(telemetry.rfind("{\"status\":\"ok\",\"server_time_ms\":", 0), 0u) << telemetry;
  // A fresh server reports 3 cers and 6 quiz questions at the end of the telemetry object.
  EXPECT_NE(telemetry.find(",\"cers_count\":3,\"quiz_questions_count\":6}"), std::string::npos) << telemetry;
  EXPECT_EQ(get("/api/admin/telemetry?token=nope"),
            "{\"status\":\"error\",\"message\":\"Accesso negato: token amministratore non valido o scaduto.\"}");
  // A list request without any token gets the short denial, not the invalid-token message.
  EXPECT_EQ(get("/api/admin/superboost/list"), "{\"status\":\"error\",\"message\":\"Accesso negato.\"}");
}

// Wrong master passwords are counted for the address the request came
// from (this test's 127.0.0.1), and only for it.
TEST_F(AccountRoutesTest, AdministratorLoginsAreSlowedPerClientAddress) {
  // The manual clock goes into clock_ before start_server so the server uses it; time then moves
  // only through advance_ms.
  const auto clock = std::make_shared<ZezozuRiziv::ManualGameClock>(1'800'000'000'000);
  clock_ = clock;
  ZezozuRiziv::RPCServer& server = start_server();
  std::string password = read_file_text((root_ / "data" / ZezozuRiziv::kMasterPasswordFileName).string());
  password.pop_back();
  // Each of the five wrong passwords gets the plain wrong-password answer; the slowdown shows only
  // on the next try.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(post("/api/admin/login", "password=sbagliata"),
              "{\"status\":\"error\",\"message\":\"Password Master Amministratore non corretta.\"}");
  }
  clock->advance_ms(30'000);
  const std::string slowed =
      "{\"status\":\"error\",\"message\":\"Troppi tentativi di accesso non riusciti: riprova tra 30 secondi.\"}";
  // Thirty seconds after the failures even the right password is refused with a 30-second wait.
  EXPECT_EQ(post("/api/admin/login", "password=" + password), slowed);
  std::string token;
  std::string out;
  EXPECT_FALSE(server.game.admin_authenticate(password, "127.0.0.1", token, out));
  EXPECT_EQ(out, slowed);
  EXPECT_TRUE(server.game.admin_authenticate(password, "127.0.0.2", token, out)) << out;
  // Sixty seconds after the last failure the wait has passed and the login succeeds.
  clock->advance_ms(30'000);
  EXPECT_EQ(text(post("/api/admin/login", "password=" + password), "message"),
            "Accesso Amministratore Superiore autorizzato con successo.");
}

TEST_F(AdminRoutesTest, TriggerDurations) {
  struct Case {
    std::string query;
    const char* minutes;
  };
  // Missing, empty, non-numeric, negative and zero durations fall back to 30 minutes; 45 is kept
  // and 500 is capped at 180.
  const Case cases[] = {
      {"", "30"}, {"&duration=", "30"}, {"&duration=abc", "30"}, {"&duration=-5", "30"},
      {"&duration=0", "30"}, {"&duration=45", "45"}, {"&duration=500", "180"},
  };
  for (const Case& c : cases) {
    const std::string answer = get("/api/admin/superboost/trigger?token=" + token_ + c.query + "&reason=Picco");
    EXPECT_EQ(json_text(answer, "message").value_or(""),
              std::string("Super Spinta Energetica x100 attivata per ") + c.minutes + " minuti su tutta la rete!")
        << c.query << " " << answer;
  }
}

TEST_F(AdminRoutesTest, ScheduleMultipliersAndTimes) {
  struct Case {
    std::string query;
    const char* multiplier;
  };
  // 4294967295 is accepted as given, while 4294967296, one past it, falls back to 100 like
  // negative, zero and non-numeric values.
  const Case cases[] = {
      {"", "100"},
      {"&multiplier=abc", "100"},
      {"&multiplier=4294967296", "100"},
      {"&multiplier=-1", "100"},
      {"&multiplier=0", "100"},
      {"&multiplier=4294967295", "4294967295"},
      {"&multiplier=5", "5"},
  };
  for (const Case& c : cases) {
    const std::string answer = get("/api/admin/superboost/schedule?token=" + token_ + c.query);
    EXPECT_NE(answer.find(std::string(",\"multiplier\":") + c.multiplier + ",\"title\":\"Super Boost x" +
                          c.multiplier + "\"}"),
              std::string::npos)
        << c.query << " " << answer;
  }
  // Far future start and end, as given; a title and reason of one's own.
  const std::string answer = post("/api/admin/superboost/schedule",
                                  "token=" + token_ + "&start_ms=4000000000000&end_ms=4000000600000&multiplier=3"
                                  "&title=Notte+bianca&reason=Prova");
  // start_ms and end_ms are echoed unchanged, with the title decoded from "Notte+bianca".
  EXPECT_NE(answer.find("\"start_ms\":4000000000000,\"end_ms\":4000000600000,\"multiplier\":3,"
                        "\"title\":\"Notte bianca\"}"),
            std::string::npos)
      << answer;
  EXPECT_NE(list().find("\"title\":\"Notte bianca\",\"reason\":\"Prova\",\"start_ms\":4000000000000,"
                        "\"end_ms\":4000000600000,\"multiplier\":3,\"status\":\"scheduled\""),
            std::string::npos)
      << list();
}

TEST_F(AdminRoutesTest, CancelAndDeleteAreOneRoute) {
  std::string ids[4];
  // Four boosts scheduled at the same start; only their ids are kept.
  for (std::string& id : ids) {
    id = text(get("/api/admin/superboost/schedule?token=" + token_ + "&start_ms=4000000000000"), "id");
  }
  const auto cancelled = [&](const std::string& id) {
    const std::string all = list();
    // Reads the entry only up to its first closing brace, so another boost's cancelled flag is
    // never seen; the id must be present in the list.
    const size_t at = all.find("{\"id\":\"" + id + "\"");
    return all.substr(at, all.find('}', at) - at).find("\"cancelled\":true") != std::string::npos;
  };
  const char kBoostEnded[] =
      "{\"status\":\"ok\",\"message\":\"Super Spinta Energetica x100 disattivata con successo.\"}";
  const char kScheduledCancelled[] = "{\"status\":\"ok\",\"message\":\"Programmazione Super Boost annullata.\"}";

  // Neither id: the running boost ends, the scheduled ones stay.
  get("/api/admin/superboost/trigger?token=" + token_);
  // cancel and delete behave alike, and an empty id or boost_id counts as absent.
  for (const std::string path : {"/api/admin/superboost/cancel", "/api/admin/superboost/delete"}) {
    EXPECT_EQ(get(path + "?token=" + token_), kBoostEnded);
    EXPECT_EQ(post(path, "token=" + token_ + "&id=&boost_id="), kBoostEnded);
  }
  for (const std::string& id : ids) EXPECT_FALSE(cancelled(id));
  // until_ms of 0 shows the running boost really ended.
  EXPECT_NE(get("/api/admin/telemetry?token=" + token_).find("\"until_ms\":0,"), std::string::npos);

  // "boost_id" alone; both, when "id" wins.
  EXPECT_EQ(get("/api/admin/superboost/cancel?token=" + token_ + "&boost_id=" + ids[0]), kScheduledCancelled);
  // With both given, id wins: ids[1] is cancelled and ids[2] is left.
  EXPECT_EQ(post("/api/admin/superboost/delete", "token=" + token_ + "&id=" + ids[1] + "&boost_id=" + ids[2]),
            kScheduledCancelled);
  EXPECT_TRUE(cancelled(ids[0]));
  EXPECT_TRUE(cancelled(ids[1]));
  EXPECT_FALSE(cancelled(ids[2]));
  EXPECT_EQ(get("/api/admin/superboost/delete?token=" + token_ + "&id=sb_nope"),
            "{\"status\":\"error\",\"message\":\"ID programmazione non trovato.\"}");
  // "ALL" cancels every scheduled boost, including ids[2] and ids[3].
  EXPECT_EQ(get("/api/admin/superboost/delete?token=" + token_ + "&id=ALL"), kScheduledCancelled);
  for (const std::string& id : ids) EXPECT_TRUE(cancelled(id));
  // A bad token with an id gets the short invalid-token message; without an id it gets the longer
  // administrator message.
  EXPECT_EQ(get("/api/admin/superboost/cancel?token=x&id=ALL"),
            "{\"status\":\"error\",\"message\":\"Accesso negato: token non valido.\"}");
  EXPECT_EQ(get("/api/admin/superboost/cancel?token=x"),
            "{\"status\":\"error\",\"message\":\"Accesso negato: token amministratore non valido o scaduto.\"}");
}

}  // namespace
