// A stop asked for while the world loads: the load ends at its next step,
// and no file is written, created or replaced, whichever step it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "game/store/world_journal.h"
#include "game_test_support.h"

namespace ZezozuRiziv {
namespace {

namespace fs = std::filesystem;

class GameLoadStop : public game_test::GameFixture {
 protected:
  // Every file of the data directory with its bytes.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> found;
    if (!fs::exists(dir())) return found;
    for (const auto& entry : fs::directory_iterator(dir())) {
      found[entry.path().filename().string()] = game_test::read_file(entry.path().string());
    }
    return found;
  }
  // An engine whose stop is asked for after `checks` looks at the flag.
  std::unique_ptr<GameEngine> engine_stopped_after(int checks) {
    asked_ = 0;
    return std::make_unique<GameEngine>(dir(), clock_, [this, checks] { return ++asked_ > checks; });
  }
  int asked_ = 0;
};

// Each step of the load in turn: the stop comes just before it.
TEST_F(GameLoadStop, AnExistingWorldIsLeftExactlyAsItWas) {
  {
    auto engine = make_engine();
    std::string out;
    ASSERT_TRUE(engine->build_plant("0xsolarking_it_milano_cer01", "45.46415_9.18999", "wind", out)) << out;
  }
  const std::map<std::string, std::string> before = files();
  ASSERT_TRUE(before.count("game_world.dat"));
  ASSERT_NE(before.at(kJournalFileName), "");  // the build, not yet folded into the file
  int checks = 0;
  for (;; ++checks) {
    SCOPED_TRACE(checks);
    auto engine = engine_stopped_after(checks);
    if (!engine->load_abandoned()) break;
    EXPECT_TRUE(engine->load_failed());
    EXPECT_NE(engine->load_error().find("interrotto"), std::string::npos) << engine->load_error();
    // Nothing is saved by an engine whose load was abandoned.
    EXPECT_FALSE(engine->save_world());
    engine.reset();
    EXPECT_EQ(files(), before);
  }
  EXPECT_GE(checks, 4);  // before the file, after it, after each journal
  // Past the last step: the whole world, the change included.
  auto engine = engine_stopped_after(checks);
  EXPECT_FALSE(engine->load_failed()) << engine->load_error();
  EXPECT_EQ(GameEngineTestPeer::parcel(*engine, "45.46415_9.18999").plant_type, "wind");
}

TEST_F(GameLoadStop, AFirstStartWritesNoWorldAndNoPassword) {
  for (int checks = 0; checks < 2; ++checks) {
    SCOPED_TRACE(checks);
    auto engine = engine_stopped_after(checks);
    EXPECT_TRUE(engine->load_abandoned());
    engine.reset();
    EXPECT_EQ(files(), (std::map<std::string, std::string>{})) << "a file was written";
  }
  // Without a stop the same start seeds the world and its password.
  auto engine = make_engine();
  EXPECT_FALSE(engine->load_abandoned());
  EXPECT_TRUE(files().count("game_world.dat"));
  EXPECT_TRUE(files().count(kMasterPasswordFileName));
}

}  // namespace
}  // namespace ZezozuRiziv
