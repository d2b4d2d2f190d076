// Execution control records on a real conversation database: absent rows,
// insert and replace, strict reading of every form, the stored texts, and
// the worker mirror ids of user messages.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "korvelin-collaboration/store/control_records.hpp"
#include "korvelin-collaboration/tests/control_records_fixture.hpp"

namespace korvelin::collab::testing {
namespace {

using Kind = vocab::CollaborationErrorKind;
namespace kind = store::control_kind;

class ControlRecordsTest : public ControlRecordsStoreTest {
 protected:
  std::optional<std::string> stored(std::string_view record_kind, std::string_view id) {
    return store::read_control_record(s(), record_kind, id).value();
  }
  std::int64_t rows() {
    return s().connection.query_one<std::int64_t>("SELECT count(*) FROM execution_control_records").value();
  }
};

tools::RunDispatchInput dispatch_input() {
  lab_state::ChatMessage m;
  m.id = "k-assignment";
  m.text = "work";
  return tools::RunDispatchInput{m, true};
}

TEST_F(ControlRecordsTest, AbsentRowsAreNoneAndAWriteInsertsThenReplaces) {
  EXPECT_EQ(store::read_control_string(s(), kind::scheduled_check_input, "c").value(), std::nullopt);
  EXPECT_EQ(store::read_control_value(s(), kind::user_plan_rule_choice, "c").value(), std::nullopt);
  EXPECT_EQ(store::read_current_input(s(), kind::current_input, "c").value(), std::nullopt);
  EXPECT_EQ(store::read_run_dispatch_input(s(), kind::run_dispatch_input, "c").value(), std::nullopt);

  ASSERT_TRUE(store::upsert_control_string(s(), kind::rule_proposal_id, "r", "first"));
  ASSERT_TRUE(store::upsert_control_string(s(), kind::rule_proposal_id, "r", "se\"cond"));
  ASSERT_TRUE(store::upsert_control_string(s(), kind::rule_proposal_command, "r", "other kind"));
  EXPECT_EQ(rows(), 2);
  EXPECT_EQ(stored(kind::rule_proposal_id, "r"), R"("se\"cond")");
  EXPECT_EQ(store::read_control_string(s(), kind::rule_proposal_id, "r").value(), "se\"cond");
  EXPECT_EQ(store::read_control_string(s(), kind::rule_proposal_id, "R").value(), std::nullopt);
}

TEST_F(ControlRecordsTest, PlainFormsAreWrittenCompactlyAndReadStrictly) {
  ASSERT_TRUE(store::upsert_control_value(s(), kind::user_task_rule_choice, "v",
                                          json::Value{{"b", json::Value::array({1, 2.5})}, {"a", nullptr}}));
  EXPECT_EQ(stored(kind::user_task_rule_choice, "v"), R"({"a":null,"b":[1,2.5]})");
  ASSERT_TRUE(store::upsert_control_count(s(), kind::current_worker_version, "w", 18446744073709551615u));
  EXPECT_EQ(stored(kind::current_worker_version, "w"), "18446744073709551615");
  EXPECT_EQ(store::read_control_count(s(), kind::current_worker_version, "w").value(), 18446744073709551615u);

  struct Row {
    const char* name;
    std::string text;
    bool as_string, as_value, as_count, as_list;  // whether each form reads it
  };
  const std::vector<Row> table{
      {"null", "null", false, true, false, false},
      {"string", R"("x")", true, true, false, false},
      {"count", "7", false, true, true, false},
      {"negative", "-1", false, true, false, false},
      {"fraction", "1.5", false, true, false, false},
      {"quoted number", R"("7")", true, true, false, false},
      {"list of texts", R"(["a","b"])", false, true, false, true},
      {"list with a number", R"(["a",1])", false, true, false, false},
      {"trailing spaces and a line break", "\"x\"  \r\n", true, true, false, false},
      {"trailing letter", R"("x"x)", false, false, false, false},
      {"two values", "7 7", false, false, false, false},
      {"syntax", R"({"a":)", false, false, false, false},
      {"empty", "", false, false, false, false},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    put("any", "id", row.text);
    const std::unexpected<Kind> corrupt(Kind::CorruptStore);
    auto expect = [&corrupt](const auto& read, bool reads) {
      if (reads) {
        ASSERT_TRUE(read.has_value());
        EXPECT_TRUE(read->has_value());
      } else {
        EXPECT_EQ(read, corrupt);
      }
    };
    expect(store::read_control_string(s(), "any", "id"), row.as_string);
    expect(store::read_control_value(s(), "any", "id"), row.as_value);
    expect(store::read_control_count(s(), "any", "id"), row.as_count);
    expect(store::read_review_source(s(), "any", "id"), row.as_list);
    EXPECT_EQ(stored("any", "id"), row.text);  // a failed read leaves the row as it was
  }
  put("any", "null", "null");
  EXPECT_TRUE(store::read_control_value(s(), "any", "null").value()->is_null());
}

TEST_F(ControlRecordsTest, RecordFormsRoundTripThroughTheTableAndRefuseDamagedTexts) {
  ASSERT_TRUE(store::upsert_run_dispatch_input(s(), kind::run_dispatch_input, "run-1", dispatch_input()));
  EXPECT_EQ(store::read_run_dispatch_input(s(), kind::run_dispatch_input, "run-1").value(), dispatch_input());
  EXPECT_EQ(store::read_dispatch_input_ref(s(), kind::run_dispatch_input, "run-1").value(),
            (tools::DispatchInputRef{{"k-assignment"}, true}));
  EXPECT_EQ(stored(kind::run_dispatch_input, "run-1"),
            R"({"assignment":)" + json::to_text(dispatch_input().assignment) + R"(,"resources":true})");

  // A member the whole form does not know: the light reading still takes it.
  put(kind::run_dispatch_input, "run-2", R"({"assignment":{"id":"k2-assignment"},"resources":false,"later":1})");
  EXPECT_EQ(store::read_run_dispatch_input(s(), kind::run_dispatch_input, "run-2"),
            std::unexpected(Kind::CorruptStore));
  EXPECT_EQ(store::read_dispatch_input_ref(s(), kind::run_dispatch_input, "run-2").value(),
            (tools::DispatchInputRef{{"k2-assignment"}, false}));

  const rule_enforcement::RuleExceptionDelivery delivery{"rule-decision-x", "rule-resolved-x", std::nullopt};
  ASSERT_TRUE(store::upsert_rule_exception_delivery(s(), kind::rule_exception_delivery, "d", delivery));
  EXPECT_EQ(stored(kind::rule_exception_delivery, "d"),
            R"({"message":"rule-decision-x","finish":"rule-resolved-x","result":null})");
  EXPECT_EQ(store::read_rule_exception_delivery(s(), kind::rule_exception_delivery, "d").value(), delivery);

  const tools::RunWithdrawalIntent intent{"t", "r", 3, "why", 5};
  ASSERT_TRUE(store::upsert_run_withdrawal(s(), kind::run_withdrawal, "call-withdraw", intent));
  EXPECT_EQ(store::read_run_withdrawal(s(), kind::run_withdrawal, "call-withdraw").value(), intent);
  put(kind::run_withdrawal, "bad", R"({"task_id":"t","run_id":"r","expected_version":3,"reason":"why"})");
  EXPECT_EQ(store::read_run_withdrawal(s(), kind::run_withdrawal, "bad"), std::unexpected(Kind::CorruptStore));
  put(kind::scheduled_check, "bad", "{}");
  EXPECT_EQ(store::read_scheduled_check(s(), kind::scheduled_check, "bad"), std::unexpected(Kind::CorruptStore));
}

TEST_F(ControlRecordsTest, AValueThatCannotBeWrittenRunsNoStatement) {
  EXPECT_EQ(store::upsert_control_string(s(), kind::rule_proposal_id, "r", "bad \xff byte"),
            std::unexpected(Kind::InvalidInput));
  tools::RunWithdrawalIntent intent{"t", "r", 3, "\xc3", 5};
  EXPECT_EQ(store::upsert_run_withdrawal(s(), kind::run_withdrawal, "w", intent), std::unexpected(Kind::InvalidInput));
  EXPECT_EQ(rows(), 0);
}

TEST_F(ControlRecordsTest, WritesJoinTheCallersTransactionAndABusyDatabaseIsBusy) {
  {
    auto transaction = s().connection.begin_immediate();
    ASSERT_TRUE(transaction);
    ASSERT_TRUE(store::upsert_control_count(s(), kind::current_worker_version, "w", 1));
    EXPECT_EQ(store::read_control_count(s(), kind::current_worker_version, "w").value(), 1u);
  }  // rolled back
  EXPECT_EQ(rows(), 0);

  ASSERT_TRUE(s().connection.set_busy_timeout(std::chrono::milliseconds{0}));
  auto other = support::sqlite::testing::open_file(dir_.file("collaboration.sqlite"));
  auto held = other.begin_immediate();
  ASSERT_TRUE(held);
  EXPECT_EQ(store::upsert_control_count(s(), kind::current_worker_version, "w", 1), std::unexpected(Kind::Busy));
}

TEST_F(ControlRecordsTest, WorkerMirrorIsMadeOnceAndDerivedOnlyWhenItFits) {
  const std::string id500(500, 'm');
  EXPECT_EQ(store::ensure_worker_mirror(s(), id500, true).value(), id500 + "-coordinator");
  EXPECT_EQ(stored(kind::worker_mirror, id500), "\"" + id500 + "-coordinator\"");

  const std::string id512(512, 'n');  // derived would be 524 bytes
  const std::string made = store::ensure_worker_mirror(s(), id512, true).value();
  EXPECT_TRUE(made.starts_with("worker-mirror-"));
  EXPECT_EQ(made.size(), 14u + 32u);
  EXPECT_EQ(made.find_first_not_of("0123456789abcdef", 14), std::string::npos);

  // The flag matters only when the record is made.
  const std::string fresh = store::ensure_worker_mirror(s(), "user-worker-1", false).value();
  EXPECT_TRUE(fresh.starts_with("worker-mirror-"));
  EXPECT_EQ(store::ensure_worker_mirror(s(), "user-worker-1", true).value(), fresh);
  EXPECT_EQ(store::ensure_worker_mirror(s(), id500, false).value(), id500 + "-coordinator");
  EXPECT_EQ(rows(), 3);

  for (const std::string& refused : {std::string(513, 'x'), std::string(""), std::string("  "), std::string("a\nb")}) {
    EXPECT_EQ(store::ensure_worker_mirror(s(), refused, true), std::unexpected(Kind::InvalidInput));
  }
  EXPECT_EQ(rows(), 3);

  for (const std::string& damaged :
       {std::string(R"("")"), std::string(R"("a\tb")"), "\"" + std::string(513, 'y') + "\"", std::string("null")}) {
    put(kind::worker_mirror, "msg", damaged);
    EXPECT_EQ(store::ensure_worker_mirror(s(), "msg", true), std::unexpected(Kind::CorruptStore));
    EXPECT_EQ(stored(kind::worker_mirror, "msg"), damaged);
  }
}

}  // namespace
}  // namespace korvelin::collab::testing
