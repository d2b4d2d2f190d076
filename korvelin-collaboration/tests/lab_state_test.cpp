#include "korvelin-collaboration/lab_state/lab_state.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "korvelin-support/json/testing.hpp"

namespace korvelin::collab {
namespace {

using json::testing::expect_refusals;
using json::testing::text_only;

std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(KORVELIN_SOURCE_DIR) + "/korvelin-collaboration/tests/fixtures/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fixture is laid out for reading; the stored form has no white space
// outside strings.
std::string compact(const std::string& text) {
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      out += c;
      if (c == '\\') {
        out += text[++i];
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
      out += c;
    }
  }
  return out;
}

// The smallest readable document: the nine members without a default.
constexpr std::string_view kSmallest =
    R"({"project_id":"p","version":0,"instances":{},"executor_ids":[],"mode":"automatic","control":"active",)"
    R"("authorization":{"native_config":true,"model_calls":true,"max_turns":0,"used_turns":0},"questions":{},)"
    R"("approvals":{}})";

// What every document without reported limits, pricing, recoveries or
// restarts ends with, from its authorization's budget on.
std::string empty_tail(bool retry_initialized) {
  return std::string(
             R"("reported_budget":{"tokens":null,"cost_usd":null,"allow_unpriced":false,"count_estimates":false}},)"
             R"("usage_pricing":{"version":0,"configuration":{"prices":[],"reservations":{"default_usd":"0",)"
             R"("instances":[],"rules":[]}}},"questions":{},"approvals":{},"recovery_confirmations":{},)"
             R"("scoped_controls":{},"session_recoveries":{},"session_startup_failures":{},"worker_resumes":{},)"
             R"("coordinator_retry":null,"coordinator_retry_initialized":)") +
         (retry_initialized ? "true" : "false") +
         R"(,"dispatch_versions":{},"instance_versions":{},"restart_markers":{},"restarts":{},"restart_history":[]})";
}

const std::string kSmallestWritten =
    std::string(R"({"summary_reports":{},"pending_handoff":null,"handoffs":[],"project_id":"p","version":0,)"
                R"("coordinator":null,"instances":{},"executor_ids":[],"team_enabled":true,"mode":"automatic",)"
                R"("coordinator_wakeup_mode":"auto","require_dispatch_rule":false,"control":"active",)"
                R"("authorization":{"configured":false,"native_config":true,"model_calls":true,"max_turns":0,)"
                R"("used_turns":0,)") +
    empty_tail(false);

TEST(LabStateDocument, FullDocumentReadsAndWritesBackByteForByte) {
  const std::string stored = compact(read_fixture("lab_state_full.json"));
  const auto state = lab_state::LabState::from_json(read_fixture("lab_state_full.json"));
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->to_json(), stored);
  // Text, value tree and positional form all agree.
  json::testing::expect_round_trip(*state, stored);

  // A few members whose written form is easy to get wrong, checked on the value.
  EXPECT_EQ(state->parallel_limit, std::uint8_t{0});
  EXPECT_FALSE(state->team_enabled);
  EXPECT_EQ(state->instance_versions.at("coord").begin()->first, 9u);  // numeric, not text, order
  EXPECT_EQ(state->dispatch_versions.at("call-1"), 3u);
  EXPECT_TRUE(state->native_model_menus.at("worker-1").applies_to(*vocab::AgentRuntime::parse("my-agent.v2"), 1));
  EXPECT_FALSE(state->native_model_menus.at("worker-1").applies_to(*vocab::AgentRuntime::parse("my-agent.v2"), 2));
}

TEST(LabStateDocument, SmallestDocumentTakesTheDefaults) {
  const auto state = lab_state::LabState::from_json(kSmallest);
  ASSERT_TRUE(state.has_value());
  EXPECT_TRUE(state->team_enabled);
  EXPECT_EQ(state->coordinator_wakeup_mode, lab_state::CoordinatorWakeupMode::Auto);
  EXPECT_FALSE(state->coordinator_retry_initialized);
  EXPECT_EQ(state->usage_pricing, pricing::UsagePricingView{});
  EXPECT_EQ(state->to_json(), kSmallestWritten);
}

TEST(LabStateDocument, OlderDocumentReadsWithDefaultsAndWritesTheCurrentForm) {
  // A document from before usage pricing, re-grounding, restarts, model
  // menus and the coordinator retry existed: it reads, and its next write
  // gains those members at their defaults, in declaration order.
  const std::string older =
      R"({"project_id":"proj-old","version":17,"coordinator":{"instance_id":"coord"},)"
      R"("instances":{"coord":{"instance_id":"coord","version":1,"label":"Lead","runtime":"claude"}},)"
      R"("executor_ids":[],"mode":"fine","control":"active","paused_for_shutdown":false,)"
      R"("authorization":{"native_config":true,"model_calls":true,"max_turns":30,"used_turns":4},)"
      R"("questions":{},"approvals":{},"dismissed_wakeup_messages":["m2","m1","m2"]})";
  const auto state = lab_state::LabState::from_json(older);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->to_json(),
            std::string(
                R"({"summary_reports":{},"pending_handoff":null,"handoffs":[],"project_id":"proj-old","version":17,)"
                R"("coordinator":{"instance_id":"coord","session_id":null},)"
                R"("instances":{"coord":{"instance_id":"coord","version":1,"label":"Lead","runtime":"claude",)"
                R"("model":null,"profile":null}},"executor_ids":[],"team_enabled":true,"mode":"fine",)"
                R"("coordinator_wakeup_mode":"auto","dismissed_wakeup_messages":["m1","m2"],)"
                R"("require_dispatch_rule":false,"control":"active",)"
                R"("authorization":{"configured":false,"native_config":true,"model_calls":true,"max_turns":30,)"
                R"("used_turns":4,)") +
                empty_tail(false));
  // Written again, the current form is stable.
  const auto again = lab_state::LabState::from_json(state->to_json());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *state);
}

TEST(LabStateDocument, LeftOutMembersAndMembersAlwaysWritten) {
  lab_state::LabState state = *lab_state::LabState::from_json(kSmallest);
  state.parallel_limit = 0;                       // 0 is a value, not none: written
  state.coordinator_wakeup_approved_through = 0;  // 0 is left out
  state.paused_for_shutdown = false;
  const std::string text = state.to_json();
  EXPECT_EQ(text.find("return_gather"), std::string::npos);
  EXPECT_NE(text.find(R"("team_enabled":true,"parallel_limit":0,"mode")"), std::string::npos);
  EXPECT_EQ(text.find("coordinator_wakeup_approved_through"), std::string::npos);
  EXPECT_EQ(text.find("paused_for_shutdown"), std::string::npos);

  // An unknown member reads as absent and is gone after the next write.
  std::string with_unknown(kSmallest);
  with_unknown.insert(1, R"("legacy_flag":{"nested":[1,2]},"Version":3,)");
  const auto read = lab_state::LabState::from_json(with_unknown);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->to_json(), kSmallestWritten);
}

TEST(LabStateDocument, RefusesWithTheReadersWords) {
  const auto with = [](std::string_view member, std::string_view value) {
    std::string text(kSmallest);
    const std::string key = "\"" + std::string(member) + "\":";
    const auto at = text.find(key);
    if (at == std::string::npos) {
      text.insert(1, key + std::string(value) + ",");
    } else {
      const auto start = at + key.size();
      auto end = start;
      int depth = 0;
      for (; end < text.size(); ++end) {
        const char c = text[end];
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') {
          if (depth == 0) break;
          --depth;
        }
        if (c == ',' && depth == 0) break;
      }
      text.replace(start, end - start, value);
    }
    return text;
  };
  const std::string stopped = with("control", R"("stopped")");
  const std::string capital_fine = with("mode", R"("Fine")");
  const std::string limit_300 = with("parallel_limit", "300");
  const std::string leading_zero = with("instance_versions", R"({"coord":{"07":{}}})");
  const std::string negative_key = with("instance_versions", R"({"coord":{"-1":{}}})");
  const std::string null_team = with("team_enabled", "null");
  expect_refusals<lab_state::LabState>({
      {stopped, "unknown variant `stopped`, expected `active` or `paused`"},
      {capital_fine, "unknown variant `Fine`, expected `automatic` or `fine`"},
      {limit_300, "invalid value: integer `300`, expected u8"},
      {null_team, "invalid type: null, expected a boolean"},
      {R"({})", "missing field `project_id`"},
      {R"({"project_id":"p","version":1,"executor_ids":[]})", "missing field `instances`"},
      {R"("state")", "invalid type: string \"state\", expected struct LabState"},
      {R"([])", "invalid length 3, expected struct LabState with 50 elements"},
      {R"([{},null,[]])", "invalid length 3, expected struct LabState with 50 elements"},
      {R"([{},null,[],"p",0,null,{},{},[]])", "invalid length 12, expected struct LabState with 50 elements"},
      {R"([{},null,[],"p",0,null,{},{},[],true,null,null])",
       "invalid length 12, expected struct LabState with 50 elements"},
  });
  expect_refusals<lab_state::LabState>({
      {leading_zero, "invalid value: string \"07\", expected u64"},
  }, text_only);
  for (const std::string& text : {leading_zero, negative_key, stopped, std::string(kSmallest) + "x",
                                  std::string(R"({"project_id":"p","project_id":"q"})")}) {
    const auto state = lab_state::LabState::from_json(text);
    ASSERT_FALSE(state.has_value()) << text;
    EXPECT_EQ(state.error(), vocab::CollaborationErrorKind::CorruptStore);
  }
}

TEST(LabStateDocument, NestingBeyondTheLimitIsCorrupt) {
  // The document, `instances` and the instance take three levels; the
  // profile fills the rest: 127 open levels read, 128 do not.
  const auto with_profile_depth = [](int arrays) {
    std::string text(kSmallest);
    const std::string profile = std::string(arrays, '[') + std::string(arrays, ']');
    text.replace(text.find(R"("instances":{})"), 14,
                 R"("instances":{"i":{"instance_id":"i","version":0,"label":"l","runtime":"codex","profile":)" +
                     profile + "}}");
    return text;
  };
  EXPECT_TRUE(lab_state::LabState::from_json(with_profile_depth(124)).has_value());
  const auto deep = lab_state::LabState::from_json(with_profile_depth(125));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error(), vocab::CollaborationErrorKind::CorruptStore);
}

TEST(LabStateDocument, FirstDocumentAndVersionLimit) {
  lab_state::LabState state = lab_state::LabState::initial("proj-new");
  EXPECT_EQ(state.to_json(),
            std::string(
                R"({"summary_reports":{},"pending_handoff":null,"handoffs":[],"project_id":"proj-new","version":0,)"
                R"("coordinator":null,"instances":{},"executor_ids":[],"team_enabled":true,"mode":"automatic",)"
                R"("coordinator_wakeup_mode":"auto","require_dispatch_rule":false,"control":"active",)"
                R"("authorization":{"configured":true,"native_config":true,"model_calls":true,"max_turns":0,)"
                R"("used_turns":0,)") +
                empty_tail(true));
  ASSERT_TRUE(state.advance_version().has_value());
  EXPECT_EQ(state.version, 1u);
  state.version = std::numeric_limits<std::uint64_t>::max();
  const auto refused = state.advance_version();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), vocab::CollaborationErrorKind::CorruptStore);
  EXPECT_EQ(state.version, std::numeric_limits<std::uint64_t>::max());  // never wraps
}

}  // namespace
}  // namespace korvelin::collab
