// Communities and the quiz on a real "rozeve node", asked with curl's
// requests, and what of them is still there after a restart.
#include <memory>
#include <regex>
#include <string>

#include "app_node_api_fixture.h"
#include "app_node_process.h"
#include "node_client_support.h"
#include "node_session_support.h"

namespace {

using rozeve_test::SignedIn;

// The quoted value of "key" (the first one).
std::string text_of(const std::string& json, const std::string& key) {
  // Captures the text between the quotes after the first "key":"; a missing key, or a value that
  // is not a quoted string (a number or true), gives an empty string.
  std::smatch match;
  return std::regex_search(json, match, std::regex("\"" + key + "\":\"([^\"]*)\"")) ? match[1].str() : "";
}

class CommunityQuizNodeTest : public rozeve_test::RunningNodeFixture {
 protected:
  // `key`'s wallet signed in on the running node.
  SignedIn sign_in(uint8_t key) { return rozeve_test::node_sign_in(rpc_port_, rozeve_test::EthKey(key)); }
};

TEST_F(CommunityQuizNodeTest, CommunitiesAndTheQuizLiveThroughARestart) {
  start();
  // Each sign-in comes after start(), since it goes to the running node's RPC port; the three key
  // bytes give three separate wallets.
  const SignedIn anna = sign_in(0xA0);
  const SignedIn bruno = sign_in(0xB0);
  const SignedIn carla = sign_in(0xC0);
  const std::string& bruno_address = bruno.address;
  const std::string& carla_address = carla.address;
  // Anna founds the community. Spaces travel as '+' in the form body and come back decoded, as the
  // join reply's "Tetti Solari" shows.
  const std::string created = post("/api/cer/create", "addr=" + anna.address +
                                                          "&name=Tetti+Solari&tag=ts&desc=Pannelli+in+condominio&" +
                                                          anna.form());
  ASSERT_EQ(text_of(created, "status"), "ok") << created;
  const std::string id = text_of(created, "cer_id");
  EXPECT_EQ(get("/api/cer/join?addr=" + bruno_address + "&id=" + id + "&" + bruno.form()),
            "{\"status\":\"ok\",\"message\":\"Ti sei unito alla CER [Tetti Solari]!\",\"cer_id\":\"" + id + "\"}");
  // There is no addr field here, so the poster is known only from the fields of bruno.form().
  EXPECT_EQ(post("/api/cer/message", "text=Ciao+dal+nodo%21&" + bruno.form()),
            "{\"status\":\"ok\",\"message\":\"Messaggio pubblicato sulla bacheca CER!\"}");
  // When the founder leaves, the admin role passes to Bruno, as the detail checks below show.
  EXPECT_EQ(post("/api/cer/leave", anna.form()),
            "{\"status\":\"ok\",\"message\":\"Hai lasciato la CER con successo.\"}");

  // Seeded questions: quiz_seed_1's right option is B (1), quiz_seed_2's A (0).
  EXPECT_EQ(get("/api/quiz/answer?addr=" + carla_address + "&id=quiz_seed_1&opt=1&" + carla.form()),
            "{\"status\":\"ok\",\"is_correct\":true,\"correct_option\":1,\"points_earned\":10,\"coins_earned\":5,"
            "\"weekly_quiz_score\":10,\"message\":\"Risposta esatta! +10 Punti e +5 Watt Coin!\"}");
  // A wrong answer earns Bruno nothing; the 10 points go to quiz_seed_2's author, which the
  // leaderboard checks.
  EXPECT_EQ(post("/api/quiz/answer", "addr=" + bruno_address + "&id=quiz_seed_2&opt=3&" + bruno.form()),
            "{\"status\":\"ok\",\"is_correct\":false,\"correct_option\":0,\"points_earned\":0,\"coins_earned\":0,"
            "\"weekly_quiz_score\":0,\"message\":\"Risposta errata! I punti sono andati all'autore della "
            "domanda.\"}");
  // The category is added before the question that names it.
  EXPECT_EQ(text_of(post("/api/quiz/categories/add", "name=Geotermia&" + carla.form()), "status"), "ok");
  // correct=1 makes b, Terra, the right option; it is answered after the restart to prove it was
  // stored.
  const std::string submitted =
      post("/api/quiz/submit", "author=" + anna.address +
                                   "&category=Geotermia&question=Da+dove+viene+il+calore%3F&a=Sole&b=Terra&c=Luna&d=Vento"
                                   "&correct=1&" + anna.form());
  const std::string question_id = text_of(submitted, "question_id");
  ASSERT_FALSE(question_id.empty()) << submitted;

  const std::string detail = get("/api/cer/detail?id=" + id + "&addr=" + bruno_address);
  // The username is the address's first 8 characters, "0x" and six more. It is matched as a
  // substring, so other fields may follow.
  EXPECT_NE(detail.find("\"my_role\":\"admin\",\"members\":[{\"address\":\"" + bruno_address + "\",\"username\":\"" +
                        bruno_address.substr(0, 8) + "\",\"role\":\"admin\","),
            std::string::npos)
      << detail;
  // Bruno's first post is signed "Membro", since he was not yet admin when he wrote it.
  EXPECT_NE(detail.find("\"author_name\":\"Membro\",\"text\":\"Ciao dal nodo!\""), std::string::npos) << detail;
  // These replies, taken before the stop, are compared with the ones after the restart.
  const std::string list = get("/api/cer/list");
  const std::string categories = get("/api/quiz/categories");
  const std::string board = get("/api/quiz/leaderboard");
  // Carla right, and EcoEmpireDAO, quiz_seed_2's author, for Bruno's wrong answer.
  EXPECT_NE(board.find("{\"address\":\"" + carla_address + "\",\"username\":\"" + carla_address.substr(0, 8) +
                       "\",\"weekly_quiz_score\":10,\"answers_correct\":1,"),
            std::string::npos)
      << board;
  // Bruno's wrong answer gives the author 10 weekly points and one author_tricked, with no correct
  // answer of its own.
  EXPECT_NE(board.find("{\"address\":\"0xecoempire_dao_torino_03\",\"username\":\"0xecoemp\",\"weekly_quiz_score\":10,"
                       "\"answers_correct\":0,\"author_tricked\":1}"),
            std::string::npos)
      << board;
  EXPECT_NE(board.find("{\"id\":\"cer_vento_sicilia\",\"name\":\"CER Eolica del Mediterraneo\",\"tag\":\"AERO\","
                       "\"emblem\":\"🌀\",\"weekly_score\":390,"),
            std::string::npos)
      << board;
  // Only what the node wrote to disk can reach the second start.
  stop();

  // Everything above was saved before it was answered.
  start();
  EXPECT_EQ(get("/api/cer/detail?id=" + id + "&addr=" + bruno_address), detail);
  EXPECT_EQ(get("/api/cer/list"), list);
  EXPECT_EQ(get("/api/quiz/categories"), categories);
  // Carla keeps her 10 weekly points, but answers_correct drops from 1 to 0.
  const std::string after = get("/api/quiz/leaderboard");
  // Weekly scores are stored; the answer counters live in memory only.
  EXPECT_NE(after.find("{\"address\":\"" + carla_address + "\",\"username\":\"" + carla_address.substr(0, 8) +
                       "\",\"weekly_quiz_score\":10,\"answers_correct\":0,"),
            std::string::npos)
      << after;
  // From "cers": on, the board must match exactly; the part before it differs by the reset
  // counters.
  EXPECT_EQ(after.substr(after.find("\"cers\":")), board.substr(board.find("\"cers\":")));
  // The new question is answered as stored (B, index 1); the sessions
  // live through the restart too.
  EXPECT_EQ(get("/api/quiz/answer?addr=" + carla_address + "&id=" + question_id + "&opt=1&" + carla.form())
                .rfind("{\"status\":\"ok\",\"is_correct\":true,\"correct_option\":1,", 0),
            0u);
  // Bruno is still the community's admin: a post is signed "Leader CER".
  EXPECT_EQ(post("/api/cer/message", "addr=" + bruno_address + "&text=Dopo+il+riavvio&" + bruno.form()),
            "{\"status\":\"ok\",\"message\":\"Messaggio pubblicato sulla bacheca CER!\"}");
  // Asked without addr, the detail still lists the new post under the admin's signature.
  EXPECT_NE(get("/api/cer/detail?id=" + id).find("\"author_name\":\"Leader CER\",\"text\":\"Dopo il riavvio\""),
            std::string::npos);
}

}  // namespace
