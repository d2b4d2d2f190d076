// The request and key texts of the other journals, byte for byte.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "korvelin-collaboration/handoff/coordinator_preview.hpp"
#include "korvelin-collaboration/store/journal_text.hpp"
#include "korvelin-support/json/value.hpp"
#include "korvelin-support/tests/sqlite_fixture.hpp"

namespace {

namespace store = korvelin::collab::store;
namespace jt = korvelin::collab::store::journal_text;
using Kind = korvelin::vocab::CollaborationErrorKind;

TEST(JournalText, EveryFormByteForByte) {
  auto arguments = *korvelin::json::parse_value(R"({"z":1,"a":{"y":true,"b":null}})");
  korvelin::collab::handoff::HandoffConfirmation confirmation{};
  struct Case {
    const char* name;
    store::StoreResult<std::string> text;
    std::string_view expected;
  };
  const Case cases[]{
      {"value request sorted", jt::value_request(arguments), R"({"a":{"b":null,"y":true},"z":1})"},
      {"string request", jt::string_request("a\"b"), R"("a\"b")"},
      {"three texts", jt::three_texts("task", "run", "more"), R"(["task","run","more"])"},
      {"pair key", jt::pair("plan", "p-1"), R"(["plan","p-1"])"},
      {"revision key", jt::revision_key("T", -3), R"(["T",-3])"},
      {"run exception key", jt::run_exception_key("T", "R", 12), R"(["T","R",12])"},
      {"batch first", jt::batch_item_first("b", "0", "lab_status"), R"(["b","0","lab_status"])"},
      {"batch second", jt::batch_item_second("lab_status", arguments),
       R"(["lab_status",{"a":{"b":null,"y":true},"z":1}])"},
      {"register", jt::register_request({"/ws/lab"}, "独立对话"), "[\"/ws/lab\",\"独立对话\"]"},
      {"create", jt::create_request({"/ws/new"}, "n", "c"), R"(["/ws/new","n","c"])"},
      {"reconcile", jt::reconcile_request("p", {"/ws"}, true), R"(["p","/ws",true])"},
      {"handoff without coordinator",
       jt::handoff_request(std::nullopt, {}, korvelin::collab::lab_state::ControlMode::Fine, 2, confirmation),
       std::string_view{}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.text.has_value()) << c.name;
    if (!c.expected.empty()) {
      EXPECT_EQ(*c.text, c.expected) << c.name;
    }
  }
  // The confirmation is written by its own record writer, after the fixed elements.
  EXPECT_EQ(*cases[11].text, "[null,[],\"fine\",2," + korvelin::json::to_text(confirmation) + "]");
}

TEST(JournalText, PathOutsideUtf8CannotBeWritten) {
  EXPECT_EQ(jt::register_request({"/ws/\xff"}, "name").error(), Kind::InvalidInput);
  EXPECT_EQ(jt::reconcile_request("p", {"/ws/\xc3"}, false).error(), Kind::InvalidInput);
}

TEST(JournalText, BatchItemReplacedOnlyFromTheFirstForm) {
  korvelin::support::sqlite::testing::TempDir dir;
  auto opened = store::open_collaboration_store(dir.file("collaboration.sqlite"), "proj", true);
  ASSERT_TRUE(opened.has_value());
  const std::string first = *jt::batch_item_first("b", "0", "tool");
  const std::string second = *jt::batch_item_second("tool", korvelin::json::Value::object());
  ASSERT_TRUE(opened->connection.execute("INSERT INTO tool_calls(id,request) VALUES('c',?1)", first));
  EXPECT_TRUE(store::replace_batch_item_request(*opened, "c", first, second).value());
  EXPECT_FALSE(store::replace_batch_item_request(*opened, "c", first, second).value());
  EXPECT_EQ(*opened->connection.query_one<std::string>("SELECT request FROM tool_calls WHERE id='c'"), second);
}

}  // namespace
