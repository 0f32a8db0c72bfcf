// The community and quiz routes over a real server: parameter names, their
// defaults and conversions, GET and POST alike, answers forwarded whole.
#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "server/router.h"
#include "server_test_support.h"

namespace {

using rozeve_test::body_of;

// Drives the community (CER) and quiz routes of a started server through the fixture's get,
// exchange and session_of helpers. Answers are compared whole or by prefix, and generated ids are
// pulled out with text_of so later requests can refer to them. session_of returns a suffix that is
// appended to queries and forms; where it follows '?', its first character is dropped. The first
// test walks create, join, message, detail, list and leave in order, each step relying on the
// state the one before left. The other tests cover numeric defaults of quiz submit and answer, and
// answers, posts and views run on four threads.
constexpr char kAnna[] = "0x00000000000000000000000000000000000a11a0";
constexpr char kBruno[] = "0x00000000000000000000000000000000000b2b00";

// The error envelope the routes return, with the message inserted unescaped, so messages passed
// here hold no quote or backslash.
std::string error(const std::string& message) { return "{\"status\":\"error\",\"message\":\"" + message + "\"}"; }

// The quoted value of "key": (the first one), unescaped only of \".
std::string text_of(const std::string& json, const std::string& key) {
  std::smatch match;
  // The key goes into the regex as it stands, so it must hold no regex metacharacters. The capture
  // takes non-quote, non-backslash characters or any backslash pair, and the text is returned as
  // it appears in the JSON.
  const std::regex pattern("\"" + key + "\":\"((?:[^\"\\\\]|\\\\.)*)\"");
  // A miss yields "<missing key>" rather than an empty string, so a failed comparison names the
  // key that was absent.
  return std::regex_search(json, match, pattern) ? match[1].str() : "<missing " + key + ">";
}

class CommunityQuizRoutes : public rozeve_test::ServerFixture {
 protected:
  // A full HTTP/1.1 request whose Content-Length is the form's byte count. Only the body of the
  // answer is returned.
  std::string post(const std::string& path, const std::string& form) {
    return body_of(exchange("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                            "application/x-www-form-urlencoded\r\nContent-Length: " +
                            std::to_string(form.size()) + "\r\n\r\n" + form));
  }
};

TEST_F(CommunityQuizRoutes, CommunityRoutesCarryTheirParameters) {
  start_server();
  const std::string anna = session_of(kAnna);
  const std::string bruno = session_of(kBruno);
  // '+' and %20 decode to spaces and %22 to quotes, and the quotes come back escaped as \" in the
  // message.
  const std::string created =
      post("/api/cer/create", "addr=" + std::string(kAnna) +
                                  "&name=Sole+%22Alto%22&tag=sa&desc=Energia%20dal%20tetto&emblem=%F0%9F%8C%9E" + anna);
  // The id is cer_, digits, '_' and a three-digit number from 100 to 999.
  ASSERT_TRUE(std::regex_match(created, std::regex("\\{\"status\":\"ok\",\"message\":\"Comunita Energetica \\[Sole "
                                                   "\\\\\"Alto\\\\\"\\] fondata con successo!\",\"cer_id\":\"cer_[0-9]+"
                                                   "_[1-9][0-9][0-9]\"\\}")))
      << created;
  const std::string id = text_of(created, "cer_id");

  EXPECT_EQ(get("/api/cer/join?addr=" + std::string(kBruno) + "&id=" + id + bruno),
            "{\"status\":\"ok\",\"message\":\"Ti sei unito alla CER [Sole \\\"Alto\\\"]!\",\"cer_id\":\"" + id + "\"}");
  // The same join a second time is refused, so membership is not counted twice.
  EXPECT_EQ(get("/api/cer/join?addr=" + std::string(kBruno) + "&id=" + id + bruno),
            error("Fai gia' parte di questa CER!"));
  // No addr here: the post is made for the session's player.
  EXPECT_EQ(post("/api/cer/message", "text=Ciao+a+tutti%21&emoji=%F0%9F%94%A5" + bruno),
            "{\"status\":\"ok\",\"message\":\"Messaggio pubblicato sulla bacheca CER!\"}");
  // An empty text parameter is refused, not stored.
  EXPECT_EQ(get("/api/cer/message?addr=" + std::string(kBruno) + "&text=" + bruno),
            error("Il messaggio non puo' essere vuoto."));

  const std::string detail = get("/api/cer/detail?id=" + id + "&addr=" + kBruno);
  EXPECT_EQ(text_of(detail, "description"), "Energia dal tetto");
  EXPECT_EQ(text_of(detail, "emblem"), "🌞");
  // The tag "sa" given at creation is stored upper-cased.
  EXPECT_EQ(text_of(detail, "tag"), "SA");
  EXPECT_EQ(text_of(detail, "my_role"), "member");
  EXPECT_NE(detail.find("\"author_name\":\"Membro\",\"text\":\"Ciao a tutti!\",\"emoji\":\"🔥\""), std::string::npos)
      << detail;
  // The founder is admin, a joined player is member, and a view with no addr is guest.
  EXPECT_EQ(text_of(get("/api/cer/detail?id=" + id + "&addr=" + kAnna), "my_role"), "admin");
  EXPECT_EQ(text_of(get("/api/cer/detail?id=" + id), "my_role"), "guest");
  EXPECT_EQ(get("/api/cer/detail?id=cer_nessuna"), error("CER non trovata"));

  const std::string list = get("/api/cer/list");
  // Count 4: the three seeded communities (the count the concurrent test expects) plus the one
  // created above.
  EXPECT_EQ(list.rfind("{\"status\":\"ok\",\"count\":4,\"communities\":[", 0), 0u) << list;
  EXPECT_NE(list.find("\"id\":\"" + id + "\""), std::string::npos);

  EXPECT_EQ(post("/api/cer/leave", "addr=" + std::string(kAnna) + anna),
            "{\"status\":\"ok\",\"message\":\"Hai lasciato la CER con successo.\"}");
  // The second leave carries only the session, and the player is already out.
  EXPECT_EQ(get("/api/cer/leave?" + anna.substr(1)), error("Non fai parte di nessuna CER."));
  // Once the founder has left, the remaining member is reported as admin.
  EXPECT_EQ(text_of(get("/api/cer/detail?id=" + id + "&addr=" + kBruno), "my_role"), "admin");
  // An address that is no player's, beside a session: the session's
  // player is not it.
  EXPECT_EQ(get("/api/cer/create?addr=%7C&name=abc&tag=ab" + anna), error(ZezozuRiziv::kOtherPlayerRefusal));
}

TEST_F(CommunityQuizRoutes, QuizRoutesConvertTheirNumbersWithDefaults) {
  auto& server = start_server();
  const std::string anna = session_of(kAnna);
  const std::string bruno = session_of(kBruno);
  EXPECT_EQ(get("/api/quiz/categories"),
            "{\"status\":\"ok\",\"categories\":[\"Fotovoltaico & Solare\",\"Eolico & Aerogeneratori\",\"Accumulo "
            "BESS & Batterie\",\"Idrogeno Verde & Fuel Cells\",\"CER & Comunita Energetiche\",\"Mercato Elettrico & "
            "Risparmio\"]}");
  // The name " Geotermia " is trimmed before it is stored and echoed.
  EXPECT_EQ(post("/api/quiz/categories/add", "name=+Geotermia+" + bruno),
            "{\"status\":\"ok\",\"message\":\"Nuova categoria quiz aggiunta con successo!\",\"category\":"
            "\"Geotermia\"}");
  // A duplicate name is refused even when a different player adds it.
  EXPECT_EQ(get("/api/quiz/categories/add?name=Geotermia" + anna), error("Categoria gia' esistente."));

  // "correct": missing or beyond 32 bits is 0; negative is refused.
  const std::string form = "author=" + std::string(kAnna) + "&category=Geotermia&question=Da+dove+viene+il+calore%3F"
                           "&a=Terra&b=Sole&c=Luna&d=Vento" + anna;
  // Each accepted submission pays +15 Watt Coin and returns a qq_ id in the same form as cer_ ids.
  const std::string kQuestionId = "\\{\"status\":\"ok\",\"message\":\"Domanda inviata con successo! Hai ricevuto "
                                  "\\+15 Watt Coin per il contributo.\",\"question_id\":\"qq_[0-9]+_[1-9][0-9][0-9]\"\\}";
  const std::string missing = post("/api/quiz/submit", form);
  ASSERT_TRUE(std::regex_match(missing, std::regex(kQuestionId))) << missing;
  const std::string too_big = post("/api/quiz/submit", form + "&correct=99999999999");
  ASSERT_TRUE(std::regex_match(too_big, std::regex(kQuestionId))) << too_big;
  // The same form works as a GET query string.
  const std::string three = get("/api/quiz/submit?" + form + "&correct=3");
  ASSERT_TRUE(std::regex_match(three, std::regex(kQuestionId))) << three;
  // -1 and 4 fall outside 0-3 and are refused, unlike the missing and overflowing values above.
  EXPECT_EQ(post("/api/quiz/submit", form + "&correct=-1"),
            error("Devi indicare quale delle 4 opzioni e' quella corretta (0-3)."));
  EXPECT_EQ(post("/api/quiz/submit", form + "&correct=4"),
            error("Devi indicare quale delle 4 opzioni e' quella corretta (0-3)."));

  // "opt": missing or not a number is option 0.
  const auto answer_of = [](const std::string& right) {
    return std::string("{\"status\":\"ok\",\"is_correct\":") + right;
  };
  // The question has correct option 0 and no opt is sent, so the default 0 is right and earns 10
  // points.
  EXPECT_EQ(get("/api/quiz/answer?addr=" + std::string(kBruno) + "&id=" + text_of(missing, "question_id") + bruno)
                .rfind(answer_of("true,\"correct_option\":0,\"points_earned\":10,"), 0),
            0u);
  // opt=abc is read as 0, which matches this question's option 0. Without addr, the session names
  // the player.
  EXPECT_EQ(post("/api/quiz/answer", "id=" + text_of(too_big, "question_id") + "&opt=abc" + bruno)
                .rfind(answer_of("true,\"correct_option\":0,"), 0),
            0u);
  // This question's answer is 3, but opt defaults to 0, so it is wrong and pays nothing. The
  // weekly score stays 20 from the two right answers of 10 each.
  EXPECT_EQ(post("/api/quiz/answer", "addr=" + std::string(kBruno) + "&id=" + text_of(three, "question_id") + bruno)
                .rfind(answer_of("false,\"correct_option\":3,\"points_earned\":0,\"coins_earned\":0,"
                                 "\"weekly_quiz_score\":20,"),
                       0),
            0u);
  EXPECT_EQ(get("/api/quiz/answer?addr=" + std::string(kBruno) + "&id=nessuna&opt=1" + bruno),
            error("Domanda quiz non trovata."));

  const std::string offered = get("/api/quiz/random?addr=" + std::string(kAnna));
  EXPECT_EQ(offered.rfind("{\"status\":\"ok\",\"has_question\":true,\"question\":{\"id\":\"", 0), 0u) << offered;
  // The offered question carries no field containing "correct", so the answer is not sent to the
  // player.
  EXPECT_EQ(offered.find("correct"), std::string::npos);

  const std::string board = get("/api/quiz/leaderboard");
  // Bruno leads with the 20 from the answers above. The pools of 500 and 250 come with every
  // board.
  EXPECT_TRUE(std::regex_search(
      board, std::regex("^\\{\"status\":\"ok\",\"cycle_remaining_sec\":[0-9]+,\"cer_pool_watt_coins\":500,"
                        "\"individual_prize_watt_coins\":250,\"players\":\\[\\{\"address\":\"" +
                        std::string(kBruno) + "\",\"username\":\"0x000000\",\"weekly_quiz_score\":20,")))
      << board;
  // kAnna answered nothing, yet the board shows 10 points and one author_tricked after Bruno
  // missed her question with option 0.
  EXPECT_NE(board.find("{\"address\":\"" + std::string(kAnna) + "\",\"username\":\"0x000000\",\"weekly_quiz_score\":10,"
                       "\"answers_correct\":0,\"author_tricked\":1}"),
            std::string::npos)
      << board;
  EXPECT_EQ(server.game.get_total_players_count(), 6u);  // the four seeded owners, Anna and Bruno
}

TEST_F(CommunityQuizRoutes, ConcurrentAnswersPostsAndViewsLoseNothing) {
  auto& server = start_server();
  constexpr int kThreads = 4;
  constexpr int kRounds = 10;
  // Player t: 0x000...00c<t>.
  const auto address = [](int t) { return "0x" + std::string(38, '0') + "c" + std::to_string(t); };
  std::string out;
  std::vector<std::string> sessions;
  for (int t = 0; t < kThreads; ++t) {
    // Each player joins cer_solare_italia directly through the game before any thread starts, so
    // its posts are accepted.
    ASSERT_TRUE(server.game.join_cer_community(address(t), "cer_solare_italia", out)) << out;
    sessions.push_back(session_of(address(t)));
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Captures sessions, failures and the fixture by reference and t by value. Each thread uses
    // only its own session.
    threads.emplace_back([&, t] {
      const std::string addr = address(t);
      const std::string& token = sessions[static_cast<size_t>(t)];
      for (int i = 0; i < kRounds; ++i) {
        // quiz_seed_2's right option is A (0), the default.
        if (get("/api/quiz/answer?addr=" + addr + "&id=quiz_seed_2" + token).rfind("{\"status\":\"ok\",\"is_correct\":true", 0) != 0 ||
            get("/api/cer/message?addr=" + addr + "&text=giro+" + std::to_string(i) + token).find("\"ok\"") == std::string::npos ||
            get("/api/quiz/random?addr=" + addr).find("\"has_question\":true") == std::string::npos ||
            get("/api/cer/list").find("\"count\":3") == std::string::npos ||
            get("/api/cer/detail?id=cer_solare_italia").find("\"bacheca\"") == std::string::npos) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // Every answer and post counted once: 4 x 10 right answers of 10 points.
  const std::string detail = server.game.get_cer_detail_json("cer_solare_italia", "");
  // The seeded weekly score of 420 plus 4 x 10 x 10 points gives 820. A lost update would leave it
  // lower.
  EXPECT_NE(detail.find("\"weekly_score\":" + std::to_string(420 + kThreads * kRounds * 10) + ","), std::string::npos)
      << detail.substr(0, 400);
  const std::string board = server.game.get_weekly_quiz_leaderboard_json();
  for (int t = 0; t < kThreads; ++t) {
    // Each player made 10 right answers of 10 points: 100.
    EXPECT_NE(board.find("\"address\":\"" + address(t) + "\",\"username\":\"0x000000\","
                         "\"weekly_quiz_score\":100,\"answers_correct\":10,"),
              std::string::npos)
        << board;
  }
  // The board keeps the newest 50: 1 seeded + 4 joins + 40 posts = 45.
  const std::regex post_entry("\"author_name\":\"Membro\"");
  // Only the 40 posts carry author_name "Membro", so the sregex_iterator distance must be exactly
  // 40.
  EXPECT_EQ(std::distance(std::sregex_iterator(detail.begin(), detail.end(), post_entry), std::sregex_iterator()),
            kThreads * kRounds);
}

}  // namespace
