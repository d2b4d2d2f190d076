// Material pages: runs newest first, input groups by revision, outputs by
// material and version with their opaque cursor, within limits and budgets.
#include "korvelin-application/sqlite/material_inputs.hpp"
#include "korvelin-application/sqlite/material_pages.hpp"
#include "korvelin-application/sqlite/materials.hpp"
#include "korvelin-application/tests/store_task_fixture.hpp"
#include "korvelin-support/json/record.hpp"

namespace korvelin::application::sqlite::testing {
namespace {

StoredMaterial output(std::string id, std::string version, std::string run, std::string title = "t") {
  StoredMaterial stored;
  stored.view.material_id = std::move(id);
  stored.view.version = version;
  stored.view.latest_version = version;
  stored.view.title = std::move(title);
  stored.view.kind = "markdown";
  stored.view.created_at_ms = "1";
  stored.view.origin = MaterialOrigin{"t1", std::move(run), 1};
  stored.view.content.media_type = "text/markdown";
  stored.view.content.byte_length = "0";
  return stored;
}

class StoreMaterialPages : public StoreTaskSteps {
 protected:
  void SetUp() override {
    StoreTaskSteps::SetUp();
    create("t1").value();
    std::uint64_t version = 1;
    // Three runs one after another, each withdrawn before the next.
    for (int n = 1; n <= 3; ++n) {
      const std::string a = "a" + std::to_string(n);
      const std::string r = "r" + std::to_string(n);
      ASSERT_TRUE(ok(run("t1", version++, Command{cmd::Authorize{a, 1, "i1", domain::execution_target::NewRun{}}})));
      std::optional<std::pair<std::string, std::string>> retry;
      if (n > 1) retry.emplace("r" + std::to_string(n - 1), "again");
      ASSERT_TRUE(ok(run("t1", version++, Command{cmd::Dispatch{r, a, retry}})));
      if (n < 3) {
        ASSERT_TRUE(ok(run("t1", version++, Command{cmd::WithdrawRun{r, "w" + std::to_string(n), "next", 5}})));
      }
    }
  }
  Result<void> write(const std::function<Result<void>(WriteTransaction&)>& body) {
    KV_TRY(WriteTransaction transaction, begin_immediate(store()));
    KV_TRY_VOID(body(transaction));
    return commit(std::move(transaction));
  }
  Result<RunMaterialsPage> run_page(std::optional<std::uint32_t> before, std::uint16_t groups,
                                    std::optional<std::string> after, std::uint16_t outputs) {
    return page_run_materials(store(), "t1", "r3", before, groups,
                              after ? std::optional<std::string_view>(*after) : std::nullopt, outputs);
  }
};

TEST_F(StoreMaterialPages, RunsArePagedNewestFirstWithinTheLimit) {
  auto first = page_task_material_inputs(store(), "t1", std::nullopt, 2).value();
  ASSERT_EQ(first.runs.size(), 2u);
  EXPECT_EQ(first.runs[0].run_id, "r3");
  EXPECT_EQ(first.runs[1].run_id, "r2");
  EXPECT_EQ(first.runs_next_after, "r2");
  EXPECT_EQ(first.runs_total, 3u);
  EXPECT_EQ(first.version, "0");
  EXPECT_TRUE(first.inputs.empty());
  auto rest = page_task_material_inputs(store(), "t1", "r2", 2).value();
  ASSERT_EQ(rest.runs.size(), 1u);
  EXPECT_EQ(rest.runs[0].run_id, "r1");
  EXPECT_EQ(rest.runs_next_after, std::nullopt);
  EXPECT_EQ(page_task_material_inputs(store(), "t1", std::nullopt, 3).value().runs_next_after, std::nullopt);
  EXPECT_EQ(error_of(page_task_material_inputs(store(), "t1", "r9", 2)), "InvalidInput");
  EXPECT_EQ(error_of(page_task_material_inputs(store(), "t9", std::nullopt, 2)), "NotFound");
}

TEST_F(StoreMaterialPages, InputGroupsArePagedByRevisionDownwards) {
  ASSERT_TRUE(ok(write([&](WriteTransaction& t) -> Result<void> {
    KV_TRY_VOID(insert_run_material_input_group(t, "t1", "r3", 2));
    return insert_run_material_input_group(t, "t1", "r3", 3);
  })));
  std::vector<std::uint32_t> seen;
  std::optional<std::uint32_t> before;
  for (int page = 0; page < 3; ++page) {
    auto got = run_page(before, 1, std::nullopt, 5).value();
    ASSERT_EQ(got.input_groups.size(), 1u);
    seen.push_back(got.input_groups[0].revision);
    EXPECT_EQ(got.input_groups_total, 3u);
    before = got.input_groups_next_before;
  }
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{3, 2, 1}));
  EXPECT_EQ(before, std::nullopt);
}

TEST_F(StoreMaterialPages, OutputsAreOrderedByMaterialThenVersionNumberBehindAnOpaqueCursor) {
  for (const auto& [id, version] : std::vector<std::pair<std::string, std::string>>{
           {"out", "1"}, {"out", "2"}, {"out", "10"}, {"p", "1"}}) {
    ASSERT_TRUE(ok(write([&](WriteTransaction& t) { return insert_material_version(t, output(id, version, "r3")); })));
  }
  EXPECT_EQ(count_run_outputs(store(), "t1", "r3").value(), 4u);
  EXPECT_EQ(count_run_outputs(store(), "t1", "r1").value(), 0u);
  EXPECT_EQ(error_of(count_run_outputs(store(), "t1", "r9")), "NotFound");

  auto first = run_page(std::nullopt, 5, std::nullopt, 2).value();
  ASSERT_EQ(first.outputs.size(), 2u);
  EXPECT_EQ(first.outputs[1].version, "2");
  EXPECT_EQ(first.outputs[1].latest_version, "10");
  EXPECT_EQ(first.outputs_next_after, outputs_cursor_text("t1", "r3", "out", "2"));
  EXPECT_TRUE(first.outputs_next_after->starts_with("m1-"));
  auto second = run_page(std::nullopt, 5, first.outputs_next_after, 2).value();
  ASSERT_EQ(second.outputs.size(), 2u);
  EXPECT_EQ(second.outputs[0].version, "10");
  EXPECT_EQ(second.outputs[1].material_id, "p");
  EXPECT_EQ(second.outputs_next_after, std::nullopt);
  EXPECT_EQ(second.outputs_total, 4u);

  std::string upper = *first.outputs_next_after;
  std::transform(upper.begin() + 3, upper.end(), upper.begin() + 3, ::toupper);
  for (const std::string& bad : {std::string("m1-"), std::string("m1-0"), upper,
                                 outputs_cursor_text("t1", "r2", "out", "2"),
                                 outputs_cursor_text("t1", "r3", "out", "02"),
                                 outputs_cursor_text("t1", "r3", "o ut", "2"), first.outputs_next_after->substr(1)}) {
    EXPECT_EQ(error_of(run_page(std::nullopt, 5, bad, 2)), "InvalidInput") << bad;
  }
}

TEST_F(StoreMaterialPages, AnItemLargerThanItsBudgetIsStillTakenFirst) {
  ASSERT_TRUE(ok(write([&](WriteTransaction& t) {
    return insert_material_version(t, output("big", "1", "r3", std::string(140000, 'x')));
  })));
  ASSERT_TRUE(ok(write([&](WriteTransaction& t) { return insert_material_version(t, output("small", "1", "r3")); })));
  auto page = run_page(std::nullopt, 5, std::nullopt, 5).value();
  ASSERT_EQ(page.outputs.size(), 1u);
  EXPECT_EQ(page.outputs[0].material_id, "big");
  EXPECT_EQ(page.outputs_next_after, outputs_cursor_text("t1", "r3", "big", "1"));
}

// The outputs budget counts from 2 (the brackets) and adds each item's
// length and a separator: two outputs that fill it to the byte are taken,
// one byte more leaves the second for the next page.
TEST_F(StoreMaterialPages, TheOutputsBudgetCountsTheBracketsAndSeparators) {
  auto summary_length = [](const std::string& id, const std::string& title) {
    return json::to_text(MaterialSummary{id, "1", "1", title, "", "markdown", "1", true,
                                         MaterialContentSummary{"", "text/markdown"}})
        .size();
  };
  const std::string first_title(60000, 'a');
  const std::size_t first = summary_length("a", first_title);
  for (const std::size_t over : {0, 1}) {
    SCOPED_TRACE(over);
    const std::string run_id = "r3";
    c().execute("DELETE FROM material_versions").value();
    c().execute("DELETE FROM materials").value();
    const std::size_t base = summary_length("b", "");
    const std::size_t wanted = 131072 - 2 - (first + 1) - 1 + over;
    ASSERT_TRUE(ok(write([&](WriteTransaction& t) {
      return insert_material_version(t, output("a", "1", run_id, first_title));
    })));
    ASSERT_TRUE(ok(write([&](WriteTransaction& t) {
      return insert_material_version(t, output("b", "1", run_id, std::string(wanted - base, 'b')));
    })));
    auto page = run_page(std::nullopt, 5, std::nullopt, 5).value();
    EXPECT_EQ(page.outputs.size(), over == 0 ? 2u : 1u);
  }
}

}  // namespace
}  // namespace korvelin::application::sqlite::testing
