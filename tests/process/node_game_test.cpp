// The game routes of a real "rozeve node", asked as curl asks, and its world
// file across restarts. Every answer must be JSON.
#include <chrono>
#include <initializer_list>
#include <iterator>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "node_client_support.h"
#include "node_session_support.h"
#include "app_node_process.h"
#include "world_file_support.h"
#include "game/rules/hex_grid.h"
#include "server/json_reader.h"
#include "server/router.h"

namespace {

using rozeve_test::BinaryFixture;
using rozeve_test::NodeProcess;
using rozeve_test::SignedIn;
using rozeve_test::read_text;
using rozeve_test::split_lines;
using ZezozuRiziv::JsonDocument;
namespace fs = std::filesystem;

// The banner the node prints once it is serving; start_node waits for it before any request is
// sent, and its own text says Enter stops the server.
constexpr char kRunning[] =
    "[NODO IN ESECUZIONE] Premi Invio per arrestare il server (o segnale di stop)...";
// Owner of the seeded Milan lots: the viewport test expects it as their only owner and also sends
// it, in mixed case, as the viewing address.
constexpr char kSolarKing[] = "0xsolarking_it_milano_cer01";
constexpr double kEarthRadiusM = 6'371'000.0;
constexpr double kPi = 3.14159265358979323846;
// Two requests sent within this time reach the node less than a second apart.
constexpr auto kQuickPair = std::chrono::milliseconds(800);

// Only the opening of a successful purchase answer: tests append the coins and parcels_count that
// follow, or use it as a prefix through rfind(kBought, 0) == 0.
constexpr char kBought[] = "{\"status\":\"ok\",\"message\":\"Lotto 100 m2 acquistato e registrato sul server!\",";
// The refusal given for any lot key or lot coordinates the node cannot use, including forms that
// carry record separators or quotes.
constexpr char kBadLotKey[] = "{\"status\":\"error\",\"message\":\"Coordinate GPS catastali non valide\"}";
// The refusal the views (state, history, viewport) give when the addr they are asked about is not
// a plain address.
constexpr char kBadAddress[] = "{\"status\":\"error\",\"message\":\"Indirizzo wallet non valido.\"}";
constexpr char kTeleport[] =
    "{\"status\":\"error\",\"message\":\"Anomalia telemetria GPS: teletrasporto istantaneo rilevato. Software "
    "di spoofing bloccato.\"}";
// Only a prefix: the message goes on with the measured speed, so it is compared with
// rfind(kTooFast, 0).
constexpr char kTooFast[] =
    "{\"status\":\"error\",\"message\":\"Anomalia telemetria GPS: velocita' di spostamento non plausibile (";
constexpr char kMocked[] =
    "{\"status\":\"error\",\"message\":\"Rilevata applicazione di Fake GPS / Posizione Fittizia attiva sul "
    "dispositivo. L'acquisizione e' stata bloccata dal sistema anti-cheat.\"}";

// The latitude `meters` north of `lat` along its meridian (the haversine
// distance of the two points is exactly that).
double meters_north(double lat, double meters) { return lat + meters / kEarthRadiusM * 180.0 / kPi; }

std::string number(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.12f", v);
  return buffer;
}

// Five decimals joined by an underscore: (45.47, 9.2) gives "45.47000_9.20000", the same form as
// the keys in the viewport answers and in the world file's L lines.
std::string lot_key(double lat, double lon) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.5f_%.5f", lat, lon);
  return buffer;
}

// A lot's purchase form of a signed-in player, the device standing at
// (user_lat, user_lon).
std::string buy_form(const SignedIn& player, double lat, double lon, double user_lat, double user_lon) {
  // Sends both addr and the session fields, and gives the lot's centre and the device position
  // separately, so a test can place the device exactly where the lot is or a set number of metres
  // away.
  return "addr=" + player.address + "&" + player.form() + "&key=" + lot_key(lat, lon) + "&lat=" + number(lat) +
         "&lon=" + number(lon) + "&user_lat=" + number(user_lat) + "&user_lon=" + number(user_lon);
}

// The centre of the hex cell (q, r).
void cell_centre(int64_t q, int64_t r, double& lat, double& lon) {
  // Pointy hex layout in axial coordinates: rows are 1.5 lat steps apart, and each row is shifted
  // by half a cell in longitude. The test that builds and upgrades inverts this by rounding, and
  // hex_cell_of confirms the result.
  lat = 1.5 * static_cast<double>(r) * ZezozuRiziv::kHexLatStep;
  lon = (static_cast<double>(q) + static_cast<double>(r) / 2.0) * std::sqrt(3.0) * ZezozuRiziv::kHexLonStep;
}

// Keeps only the lines that begin with the tag followed by '|': "L" matches "L|..." but not
// "Lx|...". rfind(prefix, 0) == 0 is used as a starts-with test.
std::vector<std::string> lines_tagged(const std::string& text, const std::string& tag) {
  std::vector<std::string> out;
  for (const std::string& line : split_lines(text)) {
    if (line.rfind(tag + "|", 0) == 0) out.push_back(line);
  }
  return out;
}

// Runs one node process in the fixture's directory dir_. node_ is null whenever no node is
// running, and every request goes to rpc_port_.
class NodeGameTest : public BinaryFixture {
 protected:
  // Stops a node that a test left running, so that no process outlives a failed test.
  void TearDown() override {
    if (node_) stop_node();
    BinaryFixture::TearDown();
  }

  // Replaces node_, so a caller must have stopped any previous node first. Requests are only sent
  // after the banner appears in the output.
  void start_node() {
    node_ = std::make_unique<NodeProcess>(dir_, rozeve_test::local_node_args(rpc_port_, p2p_port_));
    ASSERT_TRUE(node_->wait_for_output(kRunning)) << node_->output();
  }
  // Typing a line is how the banner says the node is stopped. A clean exit must come within 5000
  // ms. Resetting node_ keeps TearDown from stopping the node twice.
  void stop_node() {
    node_->type_line();
    EXPECT_EQ(node_->wait_exit(5000), 0) << node_->output();
    node_.reset();
  }

  // An answer of the node, which must be one JSON object.
  std::string checked(std::string answer) {
    // A failed parse or a non-object answer is recorded as a test failure, but the text is still
    // returned so that the caller's own expectations print it.
    const std::optional<JsonDocument> doc = JsonDocument::parse(answer);
    EXPECT_TRUE(doc && doc->root().is_object()) << answer;
    return answer;
  }
  // Every request goes through checked, which is how each test also checks that every answer is a
  // JSON object.
  std::string get(const std::string& target) { return checked(rozeve_test::curl_get(rpc_port_, target)); }
  std::string post(const std::string& path, const std::string& form) {
    return checked(rozeve_test::curl_post(rpc_port_, path, form));
  }

  // The player of `key`'s wallet, signed in on the running node.
  SignedIn sign_in(uint8_t key) { return rozeve_test::node_sign_in(rpc_port_, rozeve_test::EthKey(key)); }

  // The world file inside the node's data directory. The unreadable-file test replaces it
  // directly.
  std::string world_path() const { return (dir_ / "data" / "game_world.dat").string(); }
  // The world as a start reads it: the file and then the journal.
  std::string world() const { return rozeve_test::saved_world_text((dir_ / "data").string()); }

  // Both ports start at zero and are handed to local_node_args when a node starts. All later
  // requests use rpc_port_.
  uint16_t rpc_port_ = 0;
  uint16_t p2p_port_ = 0;
  std::unique_ptr<NodeProcess> node_;
};

// The raw text of the value at `path` in a JSON answer (a string with its
// quotes), or "<missing>".
std::string field(const std::string& answer, std::initializer_list<std::string_view> path) {
  // Unparseable answers and absent keys both give "<missing>". raw() keeps the text exactly as
  // sent, so a string keeps its quotes and a number keeps its format, such as "13.00".
  const std::optional<JsonDocument> doc = JsonDocument::parse(answer);
  if (!doc) return "<missing>";
  std::optional<ZezozuRiziv::JsonValue> value = doc->root();
  for (const std::string_view key : path) {
    // Each key looks inside the value found so far, and the loop stops at the first key that is
    // not found.
    value = value->find(key);
    if (!value) return "<missing>";
  }
  return std::string(value->raw());
}

// The keys of the lots a viewport answer lists, and their owners.
struct MapLots {
  // Sets make the comparisons ignore order and duplicates: six lots with one owner give an owners
  // set of size 1.
  std::set<std::string> keys;
  std::set<std::string> owners;
};
// An answer that does not parse, or that has no "parcels", yields empty sets. A lot without a key
// or owner adds "<missing>", and a value that is not a string adds "".
MapLots lots_of(const std::string& viewport) {
  MapLots lots;
  const std::optional<JsonDocument> doc = JsonDocument::parse(viewport);
  if (!doc) return lots;
  const auto parcels = doc->root().find("parcels");
  if (!parcels) return lots;
  for (const auto& lot : parcels->elements()) {
    const auto key = lot.find("key");
    const auto owner = lot.find("owner");
    lots.keys.insert(key ? key->string().value_or("") : "<missing>");
    lots.owners.insert(owner ? owner->string().value_or("") : "<missing>");
  }
  return lots;
}

TEST_F(NodeGameTest, AFreshWorldOnTheMapAndUnderTheSun) {
  start_node();
  // A rectangle of about a tenth of a kilometre around central Milan, holding exactly the six
  // seeded lots listed below.
  const std::string milan = get("/api/game/viewport?minLat=45.464&maxLat=45.465&minLon=9.1895&maxLon=9.1905");
  const MapLots lots = lots_of(milan);
  EXPECT_EQ(lots.keys, (std::set<std::string>{"45.46415_9.18999", "45.46424_9.19012", "45.46433_9.18999",
                                              "45.46442_9.19012", "45.46451_9.18999", "45.46460_9.19012"}))
      << milan;
  EXPECT_EQ(lots.owners, std::set<std::string>{kSolarKing});
  // Checks one full lot record, with its fields in the order shown, as a substring of the answer.
  EXPECT_NE(milan.find("\"owner\":\"0xsolarking_it_milano_cer01\",\"is_mine\":false,\"plantType\":\"hydrogen\","
                       "\"plantLevel\":3,\"plantName\":\"Reattore Idrogeno Verde PEM - Polo Energetico di "
                       "Quartiere (Liv. 3)\",\"powerKw\":27.80,\"effectivePowerKw\":27.80,\"isProducing\":true"),
            std::string::npos)
      << milan;
  // The seeded owner sees its own lots wherever the map looks, GET and POST
  // alike; the address is compared lower-cased.
  const std::string own =
      get("/api/game/viewport?minLat=1&maxLat=0&minLon=1&maxLon=0&addr=0xSolarKing_IT_milano_cer01");
  // With min above max the rectangle holds no area, so the lots returned come only from the addr.
  // The mixed-case address still matches the lower-case owner.
  EXPECT_EQ(lots_of(own).keys, lots.keys);
  const std::regex mine("\"is_mine\":true");
  // Counts the matches of the regex, one for each of the six lots, all of which the viewing
  // address owns.
  EXPECT_EQ(std::distance(std::sregex_iterator(own.begin(), own.end(), mine), std::sregex_iterator()), 6) << own;
  // The same query sent as a POST form body gives the same lots as the GET query string.
  EXPECT_EQ(lots_of(post("/api/game/viewport", "minLat=1&maxLat=0&minLon=1&maxLon=0&addr=" + std::string(kSolarKing))).keys,
            lots.keys);
  // No rectangle: 41.89 to 41.91 and 12.48 to 12.51, the five lots in Rome.
  EXPECT_EQ(lots_of(get("/api/game/viewport")).keys,
            (std::set<std::string>{"41.90266_12.49623", "41.90275_12.49635", "41.90284_12.49623",
                                   "41.90293_12.49635", "41.90302_12.49623"}));
  // Bounds that are empty, non-numeric, NaN or infinite behave as if no rectangle had been given:
  // the five Rome lots come back.
  EXPECT_EQ(lots_of(get("/api/game/viewport?minLat=abc&maxLat=&minLon=nan&maxLon=inf")).keys.size(), 5u);
  // The whole world in view; a rectangle whose centre is beyond every number
  // still answers (with no lot).
  EXPECT_EQ(lots_of(get("/api/game/viewport?minLat=-1e308&maxLat=1.7e308&minLon=-1e308&maxLon=1.7e308")).keys.size(),
            19u);
  // Only the start of the answer is checked: it is an ok status followed by the env object.
  EXPECT_NE(get("/api/game/viewport?minLat=1e308&maxLat=1.7e308&minLon=1e308&maxLon=1.7e308")
                .find("{\"status\":\"ok\",\"env\":{\"is_day\":"),
            std::string::npos);

  // Milan, 21 June 2024 at 10:00 UTC; sunrise and sunset follow the machine's zone.
  const std::string sun = get("/api/game/weather?lat=45.4642&lon=9.19&ts=1718964000");
  // sunrise and sunset are matched only by their HH:MM shape, because they depend on the machine's
  // time zone. Every other value, down to four decimals, is fixed by the timestamp and the place.
  EXPECT_TRUE(std::regex_match(
      sun, std::regex("\\{\"status\":\"ok\",\"is_day\":true,\"solar_factor\":0\\.8421,\"wind_factor\":1\\.0000,"
                      "\"solar_elevation\":62\\.0594,\"solar_declination\":23\\.4480,\"season\":\"estate\","
                      "\"season_name\":\"Estate\",\"sunrise\":\"[0-2][0-9]:[0-5][0-9]\",\"sunset\":\"[0-2][0-9]:"
                      "[0-5][0-9]\",\"weather_desc\":\"Giorno \\(Produzione Fotovoltaica a pieno regime\\)\","
                      "\"weather_icon\":\"\xE2\x98\x80\xEF\xB8\x8F\"\\}")))
      << sun;
  // env answers exactly as weather does, by GET and by POST alike.
  EXPECT_EQ(get("/api/game/env?lat=45.4642&lon=9.19&ts=1718964000"), sun);
  EXPECT_EQ(post("/api/game/env", "lat=45.4642&lon=9.19&ts=1718964000"), sun);
  // Missing or unreadable places are Palermo; a far longitude still answers.
  const std::string palermo = get("/api/game/weather?lat=38.1402&lon=13.3574&ts=1718964000");
  // The answer for Palermo's coordinates is the reference for every request whose place is missing
  // or unreadable.
  EXPECT_EQ(get("/api/game/weather?ts=1718964000"), palermo);
  EXPECT_EQ(get("/api/game/env?lat=nan&lon=x&ts=1718964000"), palermo);
  // Out of range below is out of range too: not the equator and the meridian.
  EXPECT_EQ(get("/api/game/weather?lat=1e-400&lon=-1e-400&ts=1718964000"), palermo);
  // A longitude of 1e300 is still answered with an ok status rather than refused.
  EXPECT_NE(get("/api/game/weather?lon=1e300&ts=1718964000").find("{\"status\":\"ok\","), std::string::npos);
}

TEST_F(NodeGameTest, ALotIsBoughtOnlyWhereThePlayerStands) {
  start_node();
  // Each purchase in this test uses its own latitude, so no two purchases ask for the same lot
  // key.
  const double lat = 45.47;
  const double lon = 9.2;
  // Within 50 m, and a tenth of a metre beyond.
  EXPECT_EQ(post("/api/game/buy", buy_form(sign_in(0xA1), lat, lon, meters_north(lat, 49.99999), lon)),
            std::string(kBought) + "\"coins\":250,\"parcels_count\":1}");
  // A second wallet and a different lot, placed 50.1 m away; the refusal reports the distance to
  // one decimal.
  const double far_lat = 45.48;
  EXPECT_EQ(get("/api/game/buy?" + buy_form(sign_in(0xA2), far_lat, lon, meters_north(far_lat, 50.1), lon)),
            "{\"status\":\"error\",\"message\":\"Lotto fuori raggio! L'acquisizione e' consentita solo entro 50 "
            "metri dalla tua posizione reale (distanza attuale: 50.1 m).\"}");

  // Only "1" and "true" report a simulated position.
  const std::string unread_lot = "/api/game/buy?" + sign_in(0xA3).form() + "&key=45.49000_9.20000&lat=45.49";
  // This lot has no lon, yet a true mocked flag gives the mock refusal and not the bad-key one. So
  // the flag is checked before the coordinates.
  for (const std::string mocked : {"1", "true"}) {
    EXPECT_EQ(get(unread_lot + "&is_mocked=" + mocked), kMocked) << mocked;
  }
  // Each of these values, including the case variants and the encoded "1" plus a newline, falls
  // through to the lot check, which fails on the missing lon.
  for (const std::string other : {"TRUE", "True", "yes", "0", "", "1+", "%31%0A"}) {
    EXPECT_EQ(get(unread_lot + "&is_mocked=" + other), kBadLotKey) << other;
  }
  // A lot centre missing one side, or no number, is no place (not (0, 0));
  // a device position that is present but no finite number is refused.
  const std::string lot = sign_in(0xA4).form() + "&key=45.50000_9.20000";
  // Each form names the lot key but lacks a usable lot position or has an unusable device
  // position, and each gets the bad-key answer.
  for (const std::string coords :
       {"&lat=45.5", "&lon=9.2", "", "&lat=45.5&lon=nan", "&lat=inf&lon=9.2", "&lat=45.5&lon=1e999",
        "&lat=45.5&lon=9.2&user_lat=nan&user_lon=nan", "&lat=45.5&lon=9.2&user_lat=inf&user_lon=0",
        "&lat=45.5&lon=9.2&user_lat=45.5&user_lon=-1e400", "&lat=45.5&lon=9.2&user_lat=abc&user_lon=9.2",
        "&lat=45.5&lon=9.2&user_lat=%20&user_lon=9.2"}) {
    EXPECT_EQ(post("/api/game/buy", lot + coords), kBadLotKey) << coords;
  }
  // No device position at all, or the (0, 0) of a client that has none, is
  // refused: the position is the purchase's anti-spoofing check.
  for (const std::string none : {"", "&user_lat=0&user_lon=0", "&user_lat=&user_lon=", "&user_lat=0.0&user_lon=-0"}) {
    // A device position that is absent, empty, or (0, 0), including -0, has its own refusal,
    // separate from the bad-key one.
    EXPECT_EQ(post("/api/game/buy", lot + "&lat=45.5&lon=9.2" + none),
              "{\"status\":\"error\",\"message\":\"Posizione del dispositivo assente: per acquistare un lotto invia "
              "la tua posizione GPS attuale (user_lat, user_lon).\"}")
        << none;
  }
  // After all those refusals the same wallet still has 300 - 50 = 250 coins, so none of them
  // charged anything.
  EXPECT_EQ(post("/api/game/buy", lot + "&lat=45.5&lon=9.2&user_lat=45.5&user_lon=9.2"),
            std::string(kBought) + "\"coins\":250,\"parcels_count\":1}");

  // Two purchases in quick succession: 39 m apart passes whenever it
  // arrives; 41 m is a teleport; 400 m is a teleport, or too fast for a
  // person when a second has passed.
  struct Pair {
    // The second purchase's answer.
    std::string answer;
    // True when both requests finished within kQuickPair, so they reached the node less than a
    // second apart.
    bool quick;
  };
  // Each pair gets a new wallet (0xB1, 0xB2, 0xB3), so a movement is always measured from that
  // wallet's own first purchase.
  int player = 0;
  // Buys a lot with the device standing on it, then a lot `meters` further north with the device
  // on that one. The timing covers both requests.
  const auto second_purchase = [&](double base_lat, double meters) {
    const SignedIn addr = sign_in(static_cast<uint8_t>(0xB0 + ++player));
    const double next_lat = meters_north(base_lat, meters);
    const auto start = std::chrono::steady_clock::now();
    const std::string first = post("/api/game/buy", buy_form(addr, base_lat, lon, base_lat, lon));
    const std::string second = post("/api/game/buy", buy_form(addr, next_lat, lon, next_lat, lon));
    // The first purchase of a fresh wallet must succeed; otherwise the second answer says nothing
    // about movement.
    EXPECT_EQ(first.rfind(kBought, 0), 0u) << first;
    return Pair{second, std::chrono::steady_clock::now() - start < kQuickPair};
  };
  // 39 m is accepted at any speed: 300 - 50 - 50 = 200 coins and two lots.
  EXPECT_EQ(second_purchase(45.51, 39.0).answer, std::string(kBought) + "\"coins\":200,\"parcels_count\":2}");
  const Pair teleport = second_purchase(45.52, 41.0);
  // The teleport refusal is only expected when the pair was quick; a slower pair is covered by the
  // check of teleport.quick below.
  if (teleport.quick) {
    EXPECT_EQ(teleport.answer, kTeleport);
  }
  const Pair jump = second_purchase(45.53, 400.0);
  // 400 m within a second is a teleport; after a second or more it is judged by speed instead, so
  // either refusal can be correct.
  if (jump.quick) {
    EXPECT_EQ(jump.answer, kTeleport);
  } else {
    EXPECT_EQ(jump.answer.rfind(kTooFast, 0), 0u) << jump.answer;
  }
  // Makes a slow run fail visibly, so a pair that was too slow to show a teleport does not pass
  // unnoticed.
  EXPECT_TRUE(teleport.quick) << "the two requests took a second or more: no teleport to see";
  // Refused purchases stored nothing: the bought lots alone are in the file.
  const std::string file = world();
  // Searching for "\nL|key|" needs the record to start a line after some other line, and the
  // trailing '|' keeps one key from matching a longer one.
  for (const std::string key : {"45.47000_9.20000", "45.50000_9.20000", "45.51000_9.20000", "45.52000_9.20000",
                                "45.53000_9.20000"}) {
    EXPECT_NE(file.find("\nL|" + key + "|"), std::string::npos) << key;
  }
  // 19 seeded lots (the same count the whole-world viewport shows) plus six bought: 0xA1, 0xA4,
  // two for 0xB1, and one each for 0xB2 and 0xB3.
  EXPECT_EQ(lines_tagged(file, "L").size(), 19u + 6);
}

TEST_F(NodeGameTest, BuildUpgradeAndTheViewsSurviveARestart) {
  start_node();
  // Two touching cells near Milan.
  const int64_t r = std::llround(45.47 / (1.5 * ZezozuRiziv::kHexLatStep));
  // Rounds the inverse of cell_centre's formula for the point (45.47, 9.2). Cell q + 1 in the same
  // row is a neighbour, which is the contiguity the upgrade needs.
  const int64_t q = std::llround(9.2 / (std::sqrt(3.0) * ZezozuRiziv::kHexLonStep) - static_cast<double>(r) / 2.0);
  double a_lat = 0, a_lon = 0, b_lat = 0, b_lon = 0;
  cell_centre(q, r, a_lat, a_lon);
  cell_centre(q + 1, r, b_lat, b_lon);
  // If the node's own hex_cell_of disagrees with these cells, the rest of the test would say
  // nothing, so it stops here.
  ASSERT_EQ(ZezozuRiziv::hex_cell_of(a_lat, a_lon), (ZezozuRiziv::HexCell{q, r}));
  ASSERT_EQ(ZezozuRiziv::hex_cell_of(b_lat, b_lon), (ZezozuRiziv::HexCell{q + 1, r}));
  const SignedIn owner = sign_in(0xC1);
  const std::string& addr = owner.address;
  const std::string session = "&" + owner.form();
  const std::string a = lot_key(a_lat, a_lon);
  const std::string b = lot_key(b_lat, b_lon);

  // First purchase: 300 - 50 = 250 coins.
  EXPECT_EQ(post("/api/game/buy", buy_form(owner, a_lat, a_lon, a_lat, a_lon)),
            std::string(kBought) + "\"coins\":250,\"parcels_count\":1}");
  // The plant type is matched exactly: "Solar" is refused while "solar" below is accepted.
  EXPECT_EQ(post("/api/game/build", "addr=" + addr + "&key=" + a + "&type=Solar" + session),
            "{\"status\":\"error\",\"message\":\"Tipologia di impianto energetico non riconosciuta\"}");
  // A different wallet's session, with a correct type, is refused because that wallet does not own
  // the lot.
  EXPECT_EQ(post("/api/game/build", sign_in(0xC2).form() + "&key=" + a + "&type=solar"),
            "{\"status\":\"error\",\"message\":\"Non sei il proprietario certificato di questo lotto!\"}");
  // A level-1 build takes the coins from 250 to 190. power_kw is matched only by its two-decimal
  // shape.
  const std::regex built("\\{\"status\":\"ok\",\"message\":\"Impianto Livello 1 installato con successo!\","
                         "\"coins\":190,\"power_kw\":[0-9]+\\.[0-9]{2},\"storage_boost\":1\\.00\\}");
  const std::string build = get("/api/game/build?addr=" + addr + "&key=" + a + "&type=solar" + session);
  EXPECT_TRUE(std::regex_match(build, built)) << build;
  // With a single lot the district has 1 cell, below the 2 contiguous cells that level 2 requires.
  EXPECT_EQ(get("/api/game/upgrade?key=" + a + session),
            "{\"status\":\"error\",\"message\":\"Relazione Diretta Lotti Contigui: per potenziare al Livello 2 "
            "servono almeno 2 lotti esagonali contigui (il tuo distretto attuale ne ha 1).\"}");
  // The neighbouring cell costs another 50: 190 - 50 = 140.
  EXPECT_EQ(post("/api/game/buy", buy_form(owner, b_lat, b_lon, b_lat, b_lon)),
            std::string(kBought) + "\"coins\":140,\"parcels_count\":2}");
  // The level-2 upgrade spends all 140 remaining coins, leaving 0.
  const std::string upgrade = post("/api/game/upgrade", "addr=" + addr + "&key=" + a + session);
  EXPECT_TRUE(std::regex_match(upgrade, std::regex("\\{\"status\":\"ok\",\"message\":\"Upgrade Livello 2 "
                                                   "completato!\",\"coins\":0,\"power_kw\":[0-9]+\\.[0-9]{2},"
                                                   "\"storage_boost\":1\\.00\\}")))
      << upgrade;

  // Runs once on the live node and once after a restart, so every value checked here must survive
  // the world file.
  const auto check_views = [&] {
    const std::string state = get("/api/game/state?addr=" + addr);
    EXPECT_EQ(field(state, {"status"}), "\"ok\"");
    EXPECT_EQ(field(state, {"address"}), "\"" + addr + "\"");
    EXPECT_EQ(field(state, {"coins"}), "0");
    EXPECT_EQ(field(state, {"parcels_count"}), "2");
    EXPECT_EQ(field(state, {"parcels", a, "plantType"}), "\"solar\"");
    EXPECT_EQ(field(state, {"parcels", a, "plantLevel"}), "2");
    // powerKw is fixed at 13.00 after the upgrade, unlike the power_kw values the regexes above
    // leave open.
    EXPECT_EQ(field(state, {"parcels", a, "powerKw"}), "13.00");
    EXPECT_EQ(field(state, {"parcels", b, "plantName"}), "\"Micro-Lotto Libero (100 m2)\"");
    EXPECT_EQ(field(state, {"parcels", b, "owner"}), "\"" + addr + "\"");
    EXPECT_EQ(field(state, {"cer", "role"}), "\"member\"");
    EXPECT_NE(field(state, {"env", "season"}), "<missing>");
    EXPECT_NE(field(state, {"history", "all_time_kwh"}), "<missing>");

    // Only the shape of the history is fixed; the kWh figures depend on elapsed time.
    const std::string history = post("/api/game/stats/history", "addr=" + addr);
    EXPECT_TRUE(std::regex_match(
        history,
        std::regex("\\{\"status\":\"ok\",\"address\":\"" + addr + "\",\"current_power_kw\":[0-9]+\\.[0-9]{2},"
                   "\"storage_boost\":1\\.00,\"periods\":\\{\"today_kwh\":[0-9.]+,\"yesterday_kwh\":[0-9.]+,"
                   "\"this_week_kwh\":[0-9.]+,\"last_week_kwh\":[0-9.]+,\"this_month_kwh\":[0-9.]+,"
                   "\"last_month_kwh\":[0-9.]+,\"all_time_kwh\":[0-9.]+\\},\"sources\":\\{\"solar_kwh\":[0-9.]+,"
                   "\"wind_kwh\":[0-9.]+,\"storage_kwh\":[0-9.]+,\"hydrogen_kwh\":[0-9.]+\\}\\}")))
        << history;
    // The empty rectangle leaves only the lots owned by addr, which must be exactly a and b.
    const MapLots mine = lots_of(get("/api/game/viewport?minLat=1&maxLat=0&minLon=1&maxLon=0&addr=" + addr));
    EXPECT_EQ(mine.keys, (std::set<std::string>{a, b}));
  };
  check_views();

  // A player never seen: a full new state, nothing owned.
  const std::string fresh = get("/api/game/state?addr=0xnew");
  // An unknown address gets a full new state with 300 coins and 25 kWh, and no parcels.
  EXPECT_EQ(fresh.rfind("{\"status\":\"ok\",\"server_authoritative\":true,\"address\":\"0xnew\",\"coins\":300,"
                        "\"kwh\":25.0000,",
                        0),
            0u)
      << fresh;
  EXPECT_NE(fresh.find(",\"parcels\":{}}"), std::string::npos) << fresh;

  // The node is stopped before the world is read, so the text is what the next start would read.
  stop_node();
  const std::string file = world();
  const std::vector<std::string> lots = lines_tagged(file, "L");
  // An empty string when the key has no L line, so the find below fails and prints it.
  const auto line_of = [&](const std::string& key) {
    for (const std::string& line : lots) {
      if (line.rfind("L|" + key + "|", 0) == 0) return line;
    }
    return std::string();
  };
  // Lot a's record carries the owner, type, level 2, power written with six decimals, another
  // number, and the plant name.
  EXPECT_NE(line_of(a).find("|" + addr + "|solar|2|13.000000|0.000000|Centrale Fotovoltaica TOPCon - Impianto "
                                         "Binato Distrettuale (Liv. 2)|"),
            std::string::npos)
      << line_of(a);
  // An unbuilt lot has an empty type, level 0 and the free-lot name.
  EXPECT_NE(line_of(b).find("|" + addr + "||0|0.000000|0.000000|Micro-Lotto Libero (100 m2)|"), std::string::npos)
      << line_of(b);
  EXPECT_EQ(lots.size(), 19u + 2);
  bool player_line = false;
  // The player's P record must start with the address followed by 0 coins.
  for (const std::string& line : lines_tagged(file, "P")) player_line |= line.rfind("P|" + addr + "|0|", 0) == 0;
  EXPECT_TRUE(player_line) << file;
  // The player who was only looked at is not kept.
  EXPECT_EQ(file.find("0xnew"), std::string::npos);

  // A second start of the same data directory must show the same views.
  start_node();
  check_views();
}

TEST_F(NodeGameTest, ForgedKeysAndAddressesNeverReachTheWorldFile) {
  start_node();
  // Every forged form below is built around this wallet's address, key or token.
  const SignedIn player = sign_in(0xE1);
  const std::string& e1 = player.address;
  const std::string session = "&" + player.form();
  const std::string place = "&lat=45.6&lon=9.3&user_lat=45.6&user_lon=9.3";
  const std::string good_key = "&key=45.60000_9.30000";
  // Both refusals are built from the node's own constants, so the text here follows them.
  const std::string no_session = "{\"status\":\"error\",\"message\":\"" + std::string(ZezozuRiziv::kNoSessionRefusal) + "\"}";
  const std::string other_player =
      "{\"status\":\"error\",\"message\":\"" + std::string(ZezozuRiziv::kOtherPlayerRefusal) + "\"}";
  struct Forged {
    // Route to call.
    std::string path;
    // URL-encoded form, sent as a POST body and again as a GET query. %0A is a newline, %7C a '|'
    // and %22 a quote, the characters that separate or break records.
    std::string form;
    // The exact answer both methods must give.
    std::string answer;
  };
  // A forged "addr" beside a good session is refused by the session's
  // check; a forged lot key of the session's player by the engine's; the
  // views take no session and refuse the forged address themselves.
  const std::vector<Forged> forged = {
      {"/api/game/buy", "addr=" + e1 + "%0AP%7C0xforged%7C999999%7C25.000000%7C5.000000%7C0%7C0" + good_key + place + session,
       other_player},
      {"/api/game/buy", "addr=" + e1 + "%7Cx" + good_key + place + session, other_player},
      {"/api/game/buy", "addr=" + e1 + "%22" + good_key + place + session, other_player},
      {"/api/game/buy", "addr=" + e1 + good_key + place, no_session},
      {"/api/game/buy", "addr=" + e1 + good_key + place + "&token=" + player.token + "%0AP%7C0xforged", no_session},
      {"/api/game/buy", "addr=" + e1 + "&key=45.60000_9.30000%0AL%7Cforged%7C45.6%7C9.3%7C" + e1 + "%7Chydrogen%7C100" +
                            place + session,
       kBadLotKey},
      {"/api/game/buy", "key=45.60000%7C9.30000" + place + session, kBadLotKey},
      {"/api/game/buy", "addr=" + e1 + "&key=45.60000_9.30000%22" + place + session, kBadLotKey},
      {"/api/game/build", "addr=" + e1 + "%0A&key=45.60000_9.30000&type=solar" + session, other_player},
      {"/api/game/build", "addr=" + e1 + "&key=45.60000_9.30000%0A&type=solar" + session, kBadLotKey},
      {"/api/game/upgrade", "key=%22" + session, kBadLotKey},
      {"/api/game/upgrade", "addr=%7C&key=45.60000_9.30000" + session, other_player},
      {"/api/game/state", "addr=" + e1 + "%0AP%7C0xforged", kBadAddress},
      {"/api/game/stats/history", "addr=" + e1 + "%7C", kBadAddress},
      {"/api/game/viewport", "addr=" + e1 + "%22", kBadAddress},
  };
  // Each forged form must be refused identically by POST and by GET before the honest purchase
  // writes the file.
  for (const Forged& f : forged) {
    EXPECT_EQ(post(f.path, f.form), f.answer) << f.path << "?" << f.form;
    EXPECT_EQ(get(f.path + "?" + f.form), f.answer) << f.path << "?" << f.form;
  }
  // The same player, honest, buys there: the file is written again.
  EXPECT_EQ(post("/api/game/buy", "addr=" + e1 + good_key + place + session),
            std::string(kBought) + "\"coins\":250,\"parcels_count\":1}");
  // The honest purchase has rewritten the world file; stopping the node makes it final before it
  // is read.
  stop_node();

  const std::string file = world();
  // None of the forged records and no quote character reached the file.
  EXPECT_EQ(file.find("forged"), std::string::npos);
  EXPECT_EQ(file.find('"'), std::string::npos);
  // Four seeded players plus e1, and 19 seeded lots plus e1's single lot.
  EXPECT_EQ(lines_tagged(file, "P").size(), 4u + 1);
  EXPECT_EQ(lines_tagged(file, "L").size(), 19u + 1);
  // e1's lot is stored with six-decimal coordinates, e1 as owner, an empty plant type and level 0.
  EXPECT_NE(file.find("\nL|45.60000_9.30000|45.600000|9.300000|" + e1 + "||0|"), std::string::npos) << file;

  // A restart reads exactly these records and writes nothing.
  start_node();
  // The restarted node counts the 20 lots and 5 players it read from the file.
  const std::string metrics = get("/api/system/metrics");
  EXPECT_NE(metrics.find("\"multiplayer_parcels\":20,\"multiplayer_players\":5}"), std::string::npos) << metrics;
  stop_node();
  // Stopping the restarted node leaves the world byte-for-byte as it was.
  EXPECT_EQ(world(), file);
}

TEST_F(NodeGameTest, AWorldFileThatCannotBeReadStopsTheNodeUntouched) {
  std::string binary;
  // A fixed 512-byte pattern, used as the contents of one unreadable world file.
  for (int i = 0; i < 512; ++i) binary += static_cast<char>(i * 7 % 256);
  struct Case {
    const char* name;
    // The case's name for SCOPED_TRACE.
    std::string bytes;  // empty: a directory stands in the file's place
    // The text the node must give as the cause in its startup error.
    const char* reason;
  };
  // One case where the path is a directory, and three files with nothing usable in them: a byte
  // pattern, zeros, and records whose number fields hold no numbers.
  const std::vector<Case> cases = {
      {"a directory", "", "non e' un file"},
      {"binary bytes", binary, "nessun record leggibile"},
      {"zeros left by a crash", std::string(4096, '\0'), "nessun record leggibile"},
      {"records whose numbers are gone", "P|0xa|-5|x|y|z|w\nL|k|x|y|0xa|solar|1|z|w|n\n", "nessun record leggibile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty data directory, so nothing from the previous case is left.
    fs::remove_all(dir_ / "data");
    fs::create_directories(dir_ / "data");
    if (c.bytes.empty()) {
      // The directory gets a file inside it, so that the check afterwards can prove its contents
      // were left alone.
      fs::create_directories(world_path());
      std::ofstream(world_path() + "/keep") << "x";
    } else {
      std::ofstream(world_path(), std::ios::binary) << c.bytes;
    }
    // These ports are only handed to the node; this case sends it no request.
    uint16_t rpc = 0;
    uint16_t p2p = 0;
    NodeProcess node(dir_, rozeve_test::local_node_args(rpc, p2p));
    // The node must give up on its own within 10 s with exit code 1, without any input being
    // typed.
    EXPECT_EQ(node.wait_exit(10000), 1) << node.output();
    EXPECT_NE(node.output().find(std::string("[NODO] Impossibile leggere il mondo di gioco data/game_world.dat (") +
                                 c.reason + "): il file resta com'e' e il nodo non puo' partire. Avvio interrotto.\n"),
              std::string::npos)
        << node.output();
    // Whatever stood at the world path is still there unchanged: the directory with its file, or
    // the original bytes.
    if (c.bytes.empty()) {
      EXPECT_TRUE(fs::is_directory(world_path()));
      EXPECT_EQ(read_text(world_path() + "/keep"), "x");
    } else {
      EXPECT_EQ(read_text(world_path()), c.bytes);
    }
    // No temporary file is left beside the world file.
    EXPECT_FALSE(fs::exists(world_path() + ".tmp"));
  }
}

}  // namespace
