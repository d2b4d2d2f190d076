// The engine's shared helpers: the single statements on a real conversation
// database, and the list tests and finds at their edges.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "korvelin-collaboration/store/engine_records.hpp"
#include "korvelin-collaboration/store/executor.hpp"
#include "korvelin-collaboration/tests/feed_rows_fixture.hpp"

namespace korvelin::collab::testing {
namespace {

using namespace store;
using Kind = vocab::CollaborationErrorKind;

class EngineRecordsStoreTest : public FeedRowsTest {};

TEST_F(EngineRecordsStoreTest, BootstrapMarkIsInsertedOnce) {
  EXPECT_EQ(store::insert_member_assignment_bootstrap(s()).value(), 1u);
  EXPECT_EQ(store::insert_member_assignment_bootstrap(s()).value(), 0u);
  EXPECT_EQ(s().connection.query_one<std::string>(
                  "SELECT record FROM member_assignment_sources WHERE kind='bootstrap' AND id='native-v14-sources'")
                .value(),
            R"({"completed":true})");
}

TEST_F(EngineRecordsStoreTest, DecisionsAndControlRecordsAreFoundByExactKeys) {
  ASSERT_TRUE(s().connection.execute("INSERT INTO member_assignment_decisions(id,request) VALUES('d1','[]')"));
  ASSERT_TRUE(s().connection.execute(
      "INSERT INTO execution_control_records(kind,id,record) VALUES('current_input','c1','{\"a\":1}')"));
  EXPECT_TRUE(store::member_assignment_decision_exists(s(), "d1").value());
  EXPECT_FALSE(store::member_assignment_decision_exists(s(), "D1").value());
  EXPECT_EQ(store::read_control_record(s(), "current_input", "c1").value(), R"({"a":1})");
  EXPECT_EQ(store::read_control_record(s(), "current_input", "c2").value(), std::nullopt);
  EXPECT_EQ(store::read_control_record(s(), "other", "c1").value(), std::nullopt);
}

TEST_F(EngineRecordsStoreTest, CommandByRequestIsExactAndTakesTheSmallestId) {
  for (const auto& [id, request] : std::vector<std::pair<std::string, std::string>>{
           {"b", "[null,\"x\"]"}, {"a", "[null,\"x\"]"}, {"c", "[null, \"x\"]"}}) {
    ASSERT_TRUE(s().connection.execute("INSERT INTO lab_commands(id,request) VALUES(?1,?2)", id, request));
  }
  EXPECT_EQ(store::find_command_by_request(s(), "[null,\"x\"]").value(), "a");
  EXPECT_EQ(store::find_command_by_request(s(), "[null, \"x\"]").value(), "c");
  EXPECT_EQ(store::find_command_by_request(s(), "[null,\"y\"]").value(), std::nullopt);
}

TEST_F(EngineRecordsStoreTest, MessagesOfATurnAreHandedOverOnlyWhenAllAreAcceptedOrProcessed) {
  std::map<std::string, lab_state::ChatMessage> stored;
  auto put = [&](std::string id, std::optional<std::string> turn, lab_state::MessageDelivery delivery) {
    lab_state::ChatMessage m = message(id, lab_state::MessageRole::user);
    m.turn_id = std::move(turn);
    m.delivery = delivery;
    stored[id] = m;
  };
  put("accepted", "t", lab_state::MessageDelivery::accepted);
  put("processed", "t", lab_state::MessageDelivery::processed);
  put("queued", "t", lab_state::MessageDelivery::queued);
  put("other-turn", "u", lab_state::MessageDelivery::processed);
  put("no-turn", std::nullopt, lab_state::MessageDelivery::processed);
  const MessageReader read = [&](std::string_view id) -> store::StoreResult<lab_state::ChatMessage> {
    const auto found = stored.find(std::string(id));
    if (found == stored.end()) return std::unexpected(Kind::NotFound);
    return found->second;
  };
  const struct {
    std::vector<std::string> ids;
    bool handed_over;
  } rows[] = {
      {{}, true},
      {{"accepted", "processed"}, true},
      {{"accepted", "queued"}, false},
      {{"other-turn"}, false},
      {{"no-turn"}, false},
      {{"processed", "missing"}, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(messages_of_turn_handed_over(row.ids, "t", read), row.handed_over) << ::testing::PrintToString(row.ids);
  }
}

TEST_F(EngineRecordsStoreTest, HandedOverMessagesAreReadFromTheStore) {
  lab_state::ChatMessage accepted = message("m1", lab_state::MessageRole::user);
  accepted.turn_id = "t";
  accepted.delivery = lab_state::MessageDelivery::accepted;
  add_message(accepted, "accepted");
  lab_state::ChatMessage queued = message("m2", lab_state::MessageRole::user);
  queued.turn_id = "t";
  add_message(queued, "queued");
  EXPECT_TRUE(messages_of_turn_handed_over(s(), std::vector<std::string>{"m1"}, "t"));
  EXPECT_FALSE(messages_of_turn_handed_over(s(), std::vector<std::string>{"m1", "m2"}, "t"));
  EXPECT_FALSE(messages_of_turn_handed_over(s(), std::vector<std::string>{"m1", "absent"}, "t"));
}

TEST(EngineRecordListTest, ListedKeysOfArguments) {
  const json::Value args = json::parse_value(
                               R"({"name":"a","blank":" \u3000","number":1,"list":["x","y"],"mixed":["x",2],)"
                               R"("empty":[]})")
                               .value();
  using Names = std::vector<std::string_view>;
  EXPECT_TRUE(listed_keys_are_strings(args, Names{"name", "blank"}));
  EXPECT_FALSE(listed_keys_are_strings(args, Names{"name", "number"}));
  EXPECT_FALSE(listed_keys_are_strings(args, Names{"absent"}));
  EXPECT_TRUE(listed_keys_are_non_blank_strings(args, Names{"name"}));
  EXPECT_FALSE(listed_keys_are_non_blank_strings(args, Names{"name", "blank"}));
  EXPECT_TRUE(listed_keys_are_string_arrays(args, Names{"list", "empty"}));
  EXPECT_FALSE(listed_keys_are_string_arrays(args, Names{"list", "mixed"}));
  EXPECT_FALSE(listed_keys_are_string_arrays(args, Names{"name"}));

  json::Value long_lists = json::Value::object();
  long_lists["hundred"] = json::Value::array();
  for (int i = 0; i < 100; ++i) long_lists["hundred"].push_back("s");
  long_lists["hundred_one"] = long_lists["hundred"];
  long_lists["hundred_one"].push_back("s");
  EXPECT_TRUE(listed_keys_are_string_arrays(long_lists, Names{"hundred"}));
  EXPECT_FALSE(listed_keys_are_string_arrays(long_lists, Names{"hundred_one"}));

  for (const json::Value& not_object : {json::Value(nullptr), json::Value("name"), json::Value::array()}) {
    EXPECT_TRUE(listed_keys_are_strings(not_object, Names{}));
    EXPECT_TRUE(listed_keys_are_non_blank_strings(not_object, Names{}));
    EXPECT_TRUE(listed_keys_are_string_arrays(not_object, Names{}));
    EXPECT_FALSE(listed_keys_are_strings(not_object, Names{"name"}));
    EXPECT_FALSE(listed_keys_are_string_arrays(not_object, Names{"name"}));
  }
}

TEST(EngineRecordListTest, InvalidQuestionOptions) {
  const std::string longest(16384, 'a');
  const std::string too_long(16385, 'a');
  const struct {
    const char* name;
    std::vector<lab_state::QuestionOption> options;
    bool invalid;
  } rows[] = {
      {"none", {}, false},
      {"distinct", {{"yes", std::nullopt}, {"no", "say no"}}, false},
      {"second repeats the first", {{"yes", std::nullopt}, {"yes", "again"}}, true},
      {"blank label", {{" \t", std::nullopt}}, true},
      {"label of 16384 bytes", {{longest, longest}}, false},
      {"label of 16385 bytes", {{too_long, std::nullopt}}, true},
      {"description of 16385 bytes", {{"a", too_long}}, true},
      {"blank description", {{"a", ""}}, true},
  };
  for (const auto& row : rows) EXPECT_EQ(invalid_question_option(row.options), row.invalid) << row.name;
}

TEST(EngineRecordListTest, TextsAlreadyNormal) {
  // A stand-in normaliser: carriage returns become line feeds.
  const LineNormalizer normalize = [](std::string_view text) {
    std::string out(text);
    std::ranges::replace(out, '\r', '\n');
    return out;
  };
  EXPECT_TRUE(texts_already_normal(std::vector<std::string>{"a", "b\nc", ""}, normalize));
  EXPECT_FALSE(texts_already_normal(std::vector<std::string>{"a", "b\rc"}, normalize));

  lab_state::ChannelQuestionField field{"id", "header", "question", std::nullopt, false};
  EXPECT_TRUE(option_texts_already_normal(std::vector{field}, normalize));
  field.options = std::vector<lab_state::ChannelQuestionOption>{{"label", "description"}};
  EXPECT_TRUE(option_texts_already_normal(std::vector{field}, normalize));
  field.options->push_back({"ok", "line\rbreak"});
  EXPECT_FALSE(option_texts_already_normal(std::vector{field}, normalize));
  lab_state::ChannelQuestionField header{"id", "head\r", "question", std::nullopt, false};
  EXPECT_FALSE(option_texts_already_normal(std::vector{header}, normalize));
}

TEST(EngineRecordListTest, ReconcilingTurnsOfSessionsAndRuns) {
  auto make = [](std::string id, std::string session, std::optional<std::string> task, std::optional<std::string> run,
                 lab_state::ChatTurnState state) {
    lab_state::ChatTurn t;
    t.id = std::move(id);
    t.session_id = std::move(session);
    t.task_id = std::move(task);
    t.run_id = std::move(run);
    t.state = state;
    return t;
  };
  const std::vector<lab_state::ChatTurn> turns = {
      make("running", "s1", "T", "R", lab_state::ChatTurnState::running),
      make("first", "s1", "T", "R2", lab_state::ChatTurnState::reconcile),
      make("second", "s1", "T", "R", lab_state::ChatTurnState::reconcile),
      make("no-run", "s2", "T", std::nullopt, lab_state::ChatTurnState::reconcile),
  };
  const lab_state::ChatTurn* found = reconciling_turn_of_session(turns, "s1");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->id, "first");
  EXPECT_EQ(reconciling_turn_of_session(turns, "s3"), nullptr);
  EXPECT_TRUE(has_reconciling_turn_of_run(turns, "T", "R"));
  EXPECT_FALSE(has_reconciling_turn_of_run(turns, "T", "R3"));
  EXPECT_FALSE(has_reconciling_turn_of_run(std::span(turns).first(1), "T", "R"));
}

TEST(EngineRecordListTest, FindsTakeTheNextMatchingEntry) {
  struct Entry {
    std::string id;
    std::optional<std::string> task;
    std::string run;
    std::uint32_t attempt;
  };
  const std::vector<Entry> entries = {
      {"e1", std::nullopt, "R", 1}, {"e2", "T", "R", 1}, {"e3", "T", "R", 2}, {"e2", "T", "R2", 1}};
  EXPECT_EQ(find_by_id_text(entries, "e2", &Entry::id) - entries.begin(), 1);
  EXPECT_EQ(find_by_id_text(entries, "e9", &Entry::id), entries.end());
  EXPECT_EQ(find_task_run_pair(entries, "T", "R", &Entry::task, &Entry::run) - entries.begin(), 1);
  EXPECT_EQ(find_task_run_pair(entries, "T", "R9", &Entry::task, &Entry::run), entries.end());
  EXPECT_EQ(find_run_attempt(entries, "R", 2, &Entry::run, &Entry::attempt) - entries.begin(), 2);
  EXPECT_EQ(find_run_attempt(entries, "R2", 2, &Entry::run, &Entry::attempt), entries.end());
  const std::vector<std::string> texts = {"a", "b"};
  EXPECT_EQ(find_text(texts, "b") - texts.begin(), 1);
  EXPECT_EQ(find_text(texts, "B"), texts.end());
}

TEST(EngineRecordListTest, RoleOfferingATool) {
  const std::map<std::string, std::vector<json::Value>> catalogue = {
      {"coordinator", {json::parse_value(R"({"name":"lab_dispatch"})").value()}},
      {"executor",
       {json::parse_value(R"({"title":"lab_submit"})").value(), json::parse_value(R"({"name":"lab_submit"})").value()}},
      {"reviewer", {json::parse_value(R"({"name":"lab_submit"})").value()}},
  };
  const std::vector<std::string> roles = {"coordinator", "executor", "reviewer"};
  const auto tools_of = [&](const std::string& role) { return catalogue.at(role); };
  EXPECT_EQ(role_offering_tool<std::string>(roles, "lab_submit", tools_of), "executor");
  EXPECT_EQ(role_offering_tool<std::string>(roles, "lab_dispatch", tools_of), "coordinator");
  EXPECT_EQ(role_offering_tool<std::string>(roles, "lab_other", tools_of), std::nullopt);
}

}  // namespace
}  // namespace korvelin::collab::testing
