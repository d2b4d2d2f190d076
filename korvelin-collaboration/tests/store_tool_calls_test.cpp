// The tool-call journal on a real conversation database: claims, replays,
// completions and request reads, and the keys of Lab tool calls.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <tuple>

#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-collaboration/store/tool_calls.hpp"
#include "korvelin-collaboration/tools/tool_call_id.hpp"
#include "korvelin-support/json/table.hpp"
#include "korvelin-support/json/value.hpp"
#include "korvelin-support/tests/sqlite_fixture.hpp"

namespace {

namespace store = korvelin::collab::store;
namespace tools = korvelin::collab::tools;
namespace json = korvelin::json;
using Kind = korvelin::vocab::CollaborationErrorKind;

json::Value value_of(std::string_view text) { return *json::parse_value(text); }

// A caller's request form for the typed read: [session id, turn id, tool name, count].
struct CallForm {
  std::string session_id;
  std::string turn_id;
  std::string tool;
  std::uint64_t count = 0;
  bool operator==(const CallForm&) const = default;
};
using namespace json::table;
constexpr json::Field call_form_fields[] = {
    field<&CallForm::session_id>("session_id"),
    field<&CallForm::turn_id>("turn_id"),
    field<&CallForm::tool>("tool"),
    field<&CallForm::count>("count"),
};
constexpr json::Record call_form{"CallForm", call_form_fields, json::Unknown::refuse};
const json::Record& describe(json::of<CallForm>) { return call_form; }

TEST(ToolCallId, KeyTextsByteForByte) {
  struct Case {
    const char* name;
    std::string turn_id;
    std::string_view request_id;  // JSON text
    std::string expected;
  };
  const Case cases[]{
      {"number id", "turn-1", "7", "call-turn-1-37"},
      {"string id keeps its quotes", "turn-1", R"("7")", "call-turn-1-223722"},
      {"string id x", "turn-ab", R"("x")", "call-turn-ab-227822"},
      {"two-letter string", "t", R"("ab")", "call-t-22616222"},
      {"negative number", "t", "-1", "call-t-2d31"},
      {"null id", "t", "null", "call-t-6e756c6c"},
      {"object id written compact with sorted keys", "t", R"({ "b": 1, "a": 2 })",
       "call-t-" "7b2261223a322c2262223a317d"},
      {"non-ASCII bytes in lower case", "t", "\"\xc3\xa9\"", "call-t-22c3a922"},
  };
  for (const Case& c : cases) {
    auto key = tools::tool_call_id(c.turn_id, value_of(c.request_id));
    ASSERT_TRUE(key.has_value()) << c.name;
    EXPECT_EQ(*key, c.expected) << c.name;
  }
}

TEST(ToolCallId, RefusesLongIdsAndTurnIdsWithWhiteSpace) {
  const json::Value longest = std::string(126, 'a');  // 128 bytes with its quotes
  const json::Value too_long = std::string(127, 'a');
  EXPECT_TRUE(tools::tool_call_id("t", longest).has_value());
  EXPECT_EQ(tools::tool_call_id("t", too_long).error(), Kind::InvalidInput);

  // "call-" + turn + "-" + "37": 508 bytes of turn id give exactly 512.
  EXPECT_TRUE(tools::tool_call_id(std::string(504, 't'), 7).has_value());
  EXPECT_EQ(tools::tool_call_id(std::string(505, 't'), 7).error(), Kind::InvalidInput);

  EXPECT_EQ(tools::tool_call_id("turn 1", 7).error(), Kind::InvalidInput);
  EXPECT_EQ(tools::tool_call_id("turn\x01", 7).error(), Kind::InvalidInput);
}

TEST(ToolCallRequestText, ElementsInPlaceAndValuesSorted) {
  const json::Value arguments = value_of(R"({"z":1,"a":{"y":true,"b":null}})");
  EXPECT_EQ(*store::tool_call_request_text(std::tuple{"s-1", "turn-1", "lab_dispatch", arguments}),
            R"(["s-1","turn-1","lab_dispatch",{"a":{"b":null,"y":true},"z":1}])");
  EXPECT_EQ(*store::tool_call_request_text(
                std::tuple{std::string("a"), true, std::optional<std::string>{}, std::uint64_t{3}}),
            R"(["a",true,null,3])");
  EXPECT_EQ(*store::tool_call_request_text(std::string_view("rule-1")), R"("rule-1")");
  EXPECT_EQ(*store::tool_call_request_text(CallForm{"s", "t", "lab_x", 2}),
            R"({"session_id":"s","turn_id":"t","tool":"lab_x","count":2})");
}

class ToolCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::open_collaboration_store(dir_.file("collaboration.sqlite"), "proj", true);
    ASSERT_TRUE(opened.has_value());
    store_.emplace(std::move(*opened));
  }

  struct Row {
    std::string request;
    std::optional<std::string> result;
  };
  std::optional<Row> row(std::string_view key) {
    auto found = store_->connection.query_optional<std::string, std::optional<std::string>>(
        "SELECT request,result FROM tool_calls WHERE id=?1", key);
    EXPECT_TRUE(found.has_value());
    if (!*found) return std::nullopt;
    return Row{std::get<0>(**found), std::get<1>(**found)};
  }
  std::int64_t rows() { return *store_->connection.query_one<std::int64_t>("SELECT count(*) FROM tool_calls"); }
  std::uint64_t changes() { return store::total_changes(*store_); }

  static auto request(std::string_view arguments) {
    return std::tuple{"s-1", "turn-1", "lab_submit", value_of(arguments)};
  }

  korvelin::support::sqlite::testing::TempDir dir_;
  std::optional<store::CollaborationStore> store_;
};

TEST_F(ToolCallsTest, ClaimOnceCompleteOnceThenReplay) {
  const auto first = request(R"({"summary":"done"})");
  auto claimed = store::claim_tool_call(*store_, "call-turn-1-37", first);
  ASSERT_TRUE(claimed.has_value());
  EXPECT_EQ(*claimed, std::nullopt);
  ASSERT_TRUE(row("call-turn-1-37"));
  EXPECT_EQ(row("call-turn-1-37")->request, R"(["s-1","turn-1","lab_submit",{"summary":"done"}])");
  EXPECT_EQ(row("call-turn-1-37")->result, std::nullopt);

  // Claimed but never answered: the work may run again; nothing is written.
  const std::uint64_t before = changes();
  claimed = store::claim_tool_call(*store_, "call-turn-1-37", first);
  ASSERT_TRUE(claimed.has_value());
  EXPECT_EQ(*claimed, std::nullopt);
  EXPECT_EQ(store::tool_call_replay(*store_, "call-turn-1-37", first).value(), std::nullopt);
  EXPECT_EQ(changes(), before);

  ASSERT_TRUE(store::complete_tool_call(*store_, "call-turn-1-37", value_of(R"({"ok":true,"n":1.0})")));
  EXPECT_EQ(row("call-turn-1-37")->result, R"({"n":1.0,"ok":true})");

  for (int i = 0; i < 2; ++i) {
    claimed = store::claim_tool_call(*store_, "call-turn-1-37", first);
    ASSERT_TRUE(claimed.has_value());
    ASSERT_TRUE(claimed->has_value());
    EXPECT_TRUE(json::strict_equal(**claimed, value_of(R"({"ok":true,"n":1.0})")));
  }
  auto looked_up = store::tool_call_replay(*store_, "call-turn-1-37", first);
  ASSERT_TRUE(looked_up.has_value() && looked_up->has_value());
  EXPECT_EQ(json::dump(**looked_up), R"({"n":1.0,"ok":true})");
  EXPECT_EQ(rows(), 1);
}

TEST_F(ToolCallsTest, AnotherRequestUnderTheKeyConflictsAnsweredOrNot) {
  ASSERT_TRUE(store::claim_tool_call(*store_, "k", request(R"({"a":1})")));
  const auto other = request(R"({"a":2})");
  EXPECT_EQ(store::claim_tool_call(*store_, "k", other).error(), Kind::IdempotencyConflict);
  EXPECT_EQ(store::tool_call_replay(*store_, "k", other).error(), Kind::IdempotencyConflict);

  ASSERT_TRUE(store::complete_tool_call(*store_, "k", value_of("null")));
  EXPECT_EQ(store::claim_tool_call(*store_, "k", other).error(), Kind::IdempotencyConflict);
  EXPECT_EQ(store::tool_call_replay(*store_, "k", other).error(), Kind::IdempotencyConflict);
  // A stored null is a result to replay, not an unanswered claim.
  auto replay = store::claim_tool_call(*store_, "k", request(R"({"a":1})"));
  ASSERT_TRUE(replay.has_value() && replay->has_value());
  EXPECT_TRUE((*replay)->is_null());
  EXPECT_EQ(row("k")->request, R"(["s-1","turn-1","lab_submit",{"a":1}])");
}

TEST_F(ToolCallsTest, KeyCheckedBeforeAnyStatement) {
  EXPECT_TRUE(store::claim_tool_call(*store_, std::string(512, 'k'), std::uint64_t{1}).has_value());
  const std::uint64_t before = changes();
  for (const std::string& key : {std::string(513, 'k'), std::string(), std::string("  "), std::string("a\nb")}) {
    EXPECT_EQ(store::claim_tool_call(*store_, key, std::uint64_t{1}).error(), Kind::InvalidInput) << key.size();
  }
  EXPECT_EQ(changes(), before);
  EXPECT_EQ(rows(), 1);
}

TEST_F(ToolCallsTest, TextsThatCouldNotBeReadBackAreRefused) {
  EXPECT_EQ(store::claim_tool_call(*store_, "k", std::tuple{"s-1", std::string("bad \xff")}).error(),
            Kind::InvalidInput);
  EXPECT_EQ(rows(), 0);
  ASSERT_TRUE(store::claim_tool_call(*store_, "k", std::string_view("intent")));
  EXPECT_EQ(store::complete_tool_call(*store_, "k", json::Value(std::string("bad \xff"))).error(), Kind::InvalidInput);
  EXPECT_EQ(row("k")->result, std::nullopt);
}

TEST_F(ToolCallsTest, LookUpOfAnUnknownKeyCreatesNothing) {
  EXPECT_EQ(store::tool_call_replay(*store_, "absent", request("{}")).value(), std::nullopt);
  EXPECT_EQ(store::tool_call_request_value(*store_, "absent").value(), std::nullopt);
  EXPECT_EQ(store::tool_call_request_record<CallForm>(*store_, "absent").value(), std::nullopt);
  EXPECT_EQ(rows(), 0);
}

TEST_F(ToolCallsTest, CompletionRules) {
  EXPECT_EQ(store::complete_tool_call(*store_, "never", value_of("1")).error(), Kind::NotFound);
  EXPECT_EQ(rows(), 0);

  ASSERT_TRUE(store::claim_tool_call(*store_, "k", std::string_view("intent")));
  ASSERT_TRUE(store::complete_tool_call(*store_, "k", value_of(R"({"run":"r-1"})")));
  ASSERT_TRUE(store::complete_tool_call(*store_, "k", value_of(R"({"run":"r-1"})")));
  EXPECT_EQ(store::complete_tool_call(*store_, "k", value_of(R"({"run":"r-2"})")).error(), Kind::IdempotencyConflict);
  EXPECT_EQ(row("k")->result, R"({"run":"r-1"})");
  // 1 and 1.0 are two results.
  ASSERT_TRUE(store::claim_tool_call(*store_, "n", std::string_view("intent")));
  ASSERT_TRUE(store::complete_tool_call(*store_, "n", value_of("1")));
  EXPECT_EQ(store::complete_tool_call(*store_, "n", value_of("1.0")).error(), Kind::IdempotencyConflict);
}

TEST_F(ToolCallsTest, UnreadableStoredTextsAreCorruptAndStay) {
  ASSERT_TRUE(store_->connection.execute("INSERT INTO tool_calls(id,request,result) VALUES('k','\"intent\"','{oops')"));
  EXPECT_EQ(store::claim_tool_call(*store_, "k", std::string_view("intent")).error(), Kind::CorruptStore);
  EXPECT_EQ(store::tool_call_replay(*store_, "k", std::string_view("intent")).error(), Kind::CorruptStore);
  // Another request is a conflict before the result is looked at.
  EXPECT_EQ(store::claim_tool_call(*store_, "k", std::string_view("other")).error(), Kind::IdempotencyConflict);
  EXPECT_EQ(row("k")->result, "{oops");

  ASSERT_TRUE(store_->connection.execute("INSERT INTO tool_calls(id,request) VALUES('bad','[\"s\",')"));
  EXPECT_EQ(store::tool_call_request_value(*store_, "bad").error(), Kind::CorruptStore);
  EXPECT_EQ(store::tool_call_request_record<CallForm>(*store_, "bad").error(), Kind::CorruptStore);
}

TEST_F(ToolCallsTest, RequestReadBackAsValueOrAsTheCallersForm) {
  ASSERT_TRUE(store::claim_tool_call(*store_, "k", std::tuple{"s-1", "turn-1", "lab_x", std::uint64_t{4}}));
  auto value = store::tool_call_request_value(*store_, "k");
  ASSERT_TRUE(value.has_value() && value->has_value());
  EXPECT_EQ(json::dump(**value), R"(["s-1","turn-1","lab_x",4])");
  auto form = store::tool_call_request_record<CallForm>(*store_, "k");
  ASSERT_TRUE(form.has_value() && form->has_value());
  EXPECT_EQ(**form, (CallForm{"s-1", "turn-1", "lab_x", 4}));

  // A request of another shape does not fit the form.
  ASSERT_TRUE(store::claim_tool_call(*store_, "short", std::tuple{"s-1", "turn-1"}));
  EXPECT_EQ(store::tool_call_request_record<CallForm>(*store_, "short").error(), Kind::CorruptStore);
}

}  // namespace
