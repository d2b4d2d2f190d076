// The engine's read-view cache: a view is served while none of the five
// counters moved and built again after any of them moves, a view built
// under a token that moved on is not kept, the cache keeps at most 32 views,
// and the task store's change token.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "korvelin-collaboration/engine/read_cache.hpp"
#include "korvelin-collaboration/tests/engine_views_fixture.hpp"

namespace korvelin::collab {
namespace {

using engine::ReadCacheToken;
using Kind = vocab::CollaborationErrorKind;
using Lookup = std::expected<std::optional<json::Value>, Kind>;
const Lookup kMiss{std::nullopt};
Lookup hit(json::Value view) { return Lookup(std::move(view)); }

class ReadCacheTest : public testing::EngineViewsTest {
 protected:
  // The view: how many times it was built.
  std::expected<json::Value, Kind> view() {
    return engine::read_cached_view(e(), std::string(engine::kWorkersViewKey),
                                    [&]() -> std::expected<json::Value, Kind> { return json::Value{{"built", ++builds}}; });
  }
  ReadCacheToken token() {
    auto current = engine::read_cache_token(e());
    EXPECT_TRUE(current.has_value());
    return current.value_or(ReadCacheToken{});
  }
  // A write by another connection, as another process would make it.
  void outside_write(const std::string& database) {
    support::sqlite::OpenOptions options;
    options.busy_timeout = std::chrono::milliseconds(5000);
    auto other = support::sqlite::Connection::open(e().conversation_dir + "/" + database, options);
    ASSERT_TRUE(other.has_value());
    ASSERT_TRUE(other->execute("CREATE TABLE scratch_" + std::to_string(++scratch) + "(x)").has_value());
  }

  int builds = 0;
  int scratch = 0;
};

TEST_F(ReadCacheTest, AViewIsServedWhileNothingChangedAndBuiltAgainAfterEachCounterMoves) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::uint64_t ReadCacheToken::*moved;
  };
  const std::vector<Case> cases = {
      {"this engine writes the task store", [&] { create_task("t1"); }, &ReadCacheToken::lab_total_changes},
      {"another process writes the task store", [&] { outside_write("lab.sqlite"); },
       &ReadCacheToken::lab_data_version},
      {"this engine writes the conversation", [&] { seed([](lab_state::LabState& s) { s.team_enabled = false; }); },
       &ReadCacheToken::collab_total_changes},
      {"another process writes the conversation", [&] { outside_write("collaboration.sqlite"); },
       &ReadCacheToken::collab_data_version},
      {"the engine's live state changes", [&] { e().stopping = true; }, &ReadCacheToken::read_state_generation},
  };
  ASSERT_EQ(view(), (json::Value{{"built", 1}}));
  ASSERT_EQ(view(), (json::Value{{"built", 1}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadCacheToken before = token();
    c.change();
    const ReadCacheToken after = token();
    EXPECT_GT(after.*c.moved, before.*c.moved);
    const int built = builds;
    EXPECT_EQ(view(), (json::Value{{"built", built + 1}}));
    EXPECT_EQ(view(), (json::Value{{"built", built + 1}}));  // served again until the next change
  }
}

TEST_F(ReadCacheTest, EveryChangeOfLiveStateThatAViewMayShowRaisesTheGeneration) {
  live("s1", std::nullopt);
  EXPECT_EQ(token().read_state_generation, 1u);  // the first token after opening
  EXPECT_EQ(token().read_state_generation, 1u);
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"stopping", [&] { e().stopping = true; }},
      {"handoff", [&] { e().handoff_pending->store(true); }},
      {"held wake", [&] { e().held_wakes["r1"] = "startup_queue"; }},
      {"native commands", [&] { ++e().native_commands_gen; }},
      {"session ready", [&] { e().live_sessions.at("s1").native_started = true; }},
      {"turn started", [&] { e().live_sessions.at("s1").active_turn = "turn-1"; }},
      {"steering", [&] { channel("s1").turn_target = engine::CurrentTurnTarget{"turn-1", "native-1", "nt-1"}; }},
      {"native retry",
       [&] {
         e().live_sessions.at("s1").assignment = engine::SessionAssignment{"t1", "r1", 1};
         channel("s1").retry = json::Value{{"attempt", 2}};
       }},
      {"stop requested", [&] { e().live_sessions.at("s1").stop_requested = true; }},
      {"closing", [&] { e().live_sessions.at("s1").close_started_at = engine::Instant{}; }},
      {"new session", [&] { live("s2"); }},
  };
  std::uint64_t generation = 1;
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    change();
    EXPECT_EQ(token().read_state_generation, ++generation);
    EXPECT_EQ(token().read_state_generation, generation);
  }
}

TEST_F(ReadCacheTest, AViewBuiltUnderATokenThatMovedOnIsNotKept) {
  const ReadCacheToken taken = token();
  seed([](lab_state::LabState& s) { s.team_enabled = false; });
  ASSERT_TRUE(engine::read_cache_put(e(), "web/workers", taken, json::Value{{"old", true}}).has_value());
  EXPECT_EQ(engine::read_cache_get(e(), "web/workers"), kMiss);
  EXPECT_TRUE(e().read_cache.empty());

  ASSERT_TRUE(engine::read_cache_put(e(), "web/workers", token(), json::Value{{"new", true}}).has_value());
  EXPECT_EQ(engine::read_cache_get(e(), "web/workers"), hit(json::Value{{"new", true}}));
}

TEST_F(ReadCacheTest, AFullCacheEvictsTheSmallestKeyForANewKeyOnly) {
  auto key = [](int n) { return engine::feed_view_key("p" + std::to_string(100 + n), "50", "x"); };
  for (int n = 0; n < 32; ++n) ASSERT_TRUE(engine::read_cache_put(e(), key(n), token(), n).has_value());
  ASSERT_EQ(e().read_cache.size(), 32u);
  EXPECT_EQ(key(0), "web/feed/p100/50/x");

  ASSERT_TRUE(engine::read_cache_put(e(), key(5), token(), 55).has_value());
  EXPECT_EQ(e().read_cache.size(), 32u);
  EXPECT_EQ(engine::read_cache_get(e(), key(0)), hit(0));
  EXPECT_EQ(engine::read_cache_get(e(), key(5)), hit(55));

  ASSERT_TRUE(engine::read_cache_put(e(), key(32), token(), 32).has_value());
  EXPECT_EQ(e().read_cache.size(), 32u);
  EXPECT_EQ(engine::read_cache_get(e(), key(0)), kMiss);
  EXPECT_EQ(engine::read_cache_get(e(), key(1)), hit(1));
  EXPECT_EQ(engine::read_cache_get(e(), key(32)), hit(32));
}

TEST_F(ReadCacheTest, FailuresServeNothing) {
  ASSERT_EQ(view(), (json::Value{{"built", 1}}));
  const ReadCacheToken taken = token();

  const auto failing = engine::read_cached_view(e(), "web/feed/a/b/c",
                                                []() -> std::expected<json::Value, Kind> { return std::unexpected(Kind(Kind::Busy)); });
  EXPECT_EQ(failing, std::unexpected(Kind(Kind::Busy)));
  EXPECT_FALSE(e().read_cache.contains("web/feed/a/b/c"));

  // An admission pool abandoned by a failed holder: no token, no view.
  e().admission_pool->break_for_test();
  EXPECT_EQ(engine::read_cache_token(e()), std::unexpected(Kind(Kind::Storage)));
  EXPECT_EQ(engine::read_cache_get(e(), engine::kWorkersViewKey), std::unexpected(Kind(Kind::Storage)));
  EXPECT_EQ(engine::read_cache_put(e(), "web/other", taken, 1), std::unexpected(Kind(Kind::Storage)));
  EXPECT_FALSE(e().read_cache.contains("web/other"));
  EXPECT_EQ(view(), std::unexpected(Kind(Kind::Storage)));
  EXPECT_EQ(builds, 1);

  e().closed = true;
  EXPECT_EQ(engine::read_cache_token(e()), std::unexpected(Kind(Kind::NotFound)));
  EXPECT_EQ(engine::read_cache_get(e(), engine::kWorkersViewKey), std::unexpected(Kind(Kind::NotFound)));
}

TEST_F(ReadCacheTest, TheTaskStoresChangeTokenMovesWithOwnWritesAndWhatThePumpNoticed) {
  const std::uint64_t first = engine::lab_change_token(e());
  create_task("t1");
  const std::uint64_t after_own = engine::lab_change_token(e());
  EXPECT_GT(after_own, first);
  outside_write("lab.sqlite");
  EXPECT_EQ(engine::lab_change_token(e()), after_own);  // until the pump sees the new data version
  ++e().lab_data_generation;
  EXPECT_EQ(engine::lab_change_token(e()), after_own + 1);
}

}  // namespace
}  // namespace korvelin::collab
