// Materials in numbered versions, the input selections of task revisions
// and the input groups that runs receive when they are dispatched.
#include "korvelin-application/sqlite/material_inputs.hpp"
#include "korvelin-application/sqlite/materials.hpp"
#include "korvelin-application/tests/store_task_fixture.hpp"
#include "korvelin-support/json/testing.hpp"

namespace korvelin::application::sqlite::testing {
namespace {

StoredMaterial material(std::string id, std::string version, std::optional<MaterialOrigin> origin = std::nullopt) {
  StoredMaterial stored;
  stored.view.material_id = std::move(id);
  stored.view.version = version;
  stored.view.latest_version = version;
  stored.view.title = "Notes v" + version;
  stored.view.kind = "markdown";
  stored.view.created_at_ms = "1700000000000";
  stored.view.origin = std::move(origin);
  stored.view.content.media_type = "text/markdown";
  stored.view.content.byte_length = "5";
  stored.view.content.preview = "hello";
  stored.view.content.text = "hello";
  return stored;
}

class StoreMaterials : public StoreTaskSteps {
 protected:
  Result<void> insert(const StoredMaterial& stored) {
    KV_TRY(WriteTransaction transaction, begin_immediate(store()));
    KV_TRY_VOID(insert_material_version(transaction, stored));
    return commit(std::move(transaction));
  }
  template <class F>
  Result<void> write(F&& body) {
    KV_TRY(WriteTransaction transaction, begin_immediate(store()));
    KV_TRY_VOID(body(transaction));
    return commit(std::move(transaction));
  }
  MaterialInputGroup group(std::string run, std::uint32_t revision) {
    return read_run_material_input_group(c(), "t1", run, revision).value().value();
  }
};

TEST_F(StoreMaterials, VersionsAreReadWithTheCurrentOneAsLatest) {
  ASSERT_TRUE(ok(insert(material("m", "1"))));
  ASSERT_TRUE(ok(insert(material("m", "2", MaterialOrigin{"t1", "r1", 1}))));
  const StoredMaterial first = read_material_version(c(), "m", "1").value();
  EXPECT_EQ(first.view.title, "Notes v1");
  EXPECT_EQ(first.view.latest_version, "2");
  EXPECT_EQ(read_material_version(c(), "m", std::nullopt).value().view.version, "2");
  EXPECT_EQ(error_of(read_material_version(c(), "m", "01")), "InvalidInput");
  EXPECT_EQ(error_of(read_material_version(c(), "m", "3")), "NotFound");
  EXPECT_EQ(error_of(read_material_version(c(), "x", "01")), "NotFound");
  EXPECT_EQ(error_of(insert(material("m", "2"))), "Storage");
  EXPECT_EQ(read_material_version(c(), "m", std::nullopt).value().view.version, "2");
  EXPECT_EQ(c().query_one<std::optional<std::string>>("SELECT run_id FROM material_versions WHERE version=2").value(),
            "r1");

  auto transaction = begin_immediate(store());
  ASSERT_TRUE(ok(transaction));
  EXPECT_EQ(find_material(*transaction, "x").value(), std::nullopt);
  EXPECT_EQ(find_material(*transaction, "m").value()->view.version, "2");
}

TEST_F(StoreMaterials, ListingsShowCurrentViewsWithoutTextAndVersionsNewestFirst) {
  ASSERT_TRUE(ok(insert(material("b", "1"))));
  ASSERT_TRUE(ok(insert(material("a", "1"))));
  ASSERT_TRUE(ok(insert(material("a", "2"))));
  const auto current = list_material_ids(store()).value();
  ASSERT_EQ(current.size(), 2u);
  EXPECT_EQ(current[0].material_id, "a");
  EXPECT_EQ(current[0].content.text, std::nullopt);
  const auto versions = list_material_versions(store(), "a").value();
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0].version, "2");
  EXPECT_EQ(versions[1].latest_version, "2");
  EXPECT_EQ(versions[1].content.text, "hello");
  EXPECT_EQ(error_of(list_material_versions(store(), "z")), "NotFound");

  // A captured digest belongs to workspace files only.
  StoredMaterial digest = material("c", "1");
  digest.captured_digest = std::string(64, 'a');
  ASSERT_TRUE(ok(insert(digest)));
  EXPECT_EQ(error_of(read_material_version(c(), "c", std::nullopt)), "CorruptStore");
  EXPECT_EQ(error_of(list_material_ids(store())), "CorruptStore");
}

TEST_F(StoreMaterials, ADispatchedRunReceivesTheInputsOfItsRevisionOnce) {
  ASSERT_TRUE(ok(insert(material("m", "1"))));
  create("t1").value();
  EXPECT_EQ(read_task_material_inputs(c(), "t1", 1).value(), (std::pair<std::int64_t, std::vector<MaterialRef>>{0, {}}));
  ASSERT_TRUE(ok(write([&](WriteTransaction& t) {
    return upsert_task_material_inputs(t, "t1", 1, 1, {MaterialRef{"m", "1"}});
  })));
  run("t1", 1, Command{cmd::Authorize{"a1", 1, "i1", domain::execution_target::NewRun{}}}).value();
  run("t1", 2, Command{cmd::Dispatch{"r1", "a1", std::nullopt}}).value();
  const MaterialInput input{"m", "1", "Notes v1", "markdown", std::nullopt, std::nullopt};
  EXPECT_EQ(c().query_one<std::string>("SELECT record FROM run_material_inputs").value(),
            json::to_text(RunMaterials{"r1", 1, {input}, {}}));
  EXPECT_EQ(group("r1", 1), (MaterialInputGroup{1, "1", {input}, std::nullopt, false}));

  // Later steps leave it, and a later selection does not reach it.
  ASSERT_TRUE(ok(write([&](WriteTransaction& t) { return upsert_task_material_inputs(t, "t1", 1, 2, {}); })));
  ASSERT_TRUE(ok(run("t1", 3, Command{cmd::Pause{"p"}})));
  EXPECT_EQ(c().query_one<std::int64_t>("SELECT count(*) FROM run_material_inputs").value(), 1);
  EXPECT_EQ(group("r1", 1).inputs, std::vector<MaterialInput>{input});

  // A selected version that is gone fails the dispatch that would take it,
  // and nothing of that dispatch stays.
  create("t2").value();
  ASSERT_TRUE(ok(write([&](WriteTransaction& t) {
    return upsert_task_material_inputs(t, "t2", 1, 1, {MaterialRef{"m", "9"}});
  })));
  run("t2", 1, Command{cmd::Authorize{"a1", 1, "i1", domain::execution_target::NewRun{}}}).value();
  EXPECT_EQ(error_of(run("t2", 2, Command{cmd::Dispatch{"r1", "a1", std::nullopt}})), "NotFound");
  EXPECT_EQ(load_task(store(), "t2").value().version, 2u);
}

TEST_F(StoreMaterials, GroupsAreDeliveredOnceAndAdoptOnlyDeliveredInputs) {
  ASSERT_TRUE(ok(insert(material("m", "1"))));
  ASSERT_TRUE(ok(insert(material("n", "1"))));
  create("t1").value();
  ASSERT_TRUE(ok(write([&](WriteTransaction& t) {
    return upsert_task_material_inputs(t, "t1", 1, 1, {MaterialRef{"m", "1"}, MaterialRef{"n", "1"}});
  })));
  auto update = [&](std::string run, std::string turn, std::optional<std::vector<MaterialRef>> refs) {
    return write([&](WriteTransaction& t) { return update_run_material_input_group(t, "t1", run, 1, turn, refs); });
  };
  ASSERT_TRUE(ok(write([&](WriteTransaction& t) { return insert_run_material_input_group(t, "t1", "r1", 1); })));
  EXPECT_EQ(error_of(update("r1", "turn-0", std::vector{MaterialRef{"m", "1"}})), "Forbidden");

  ASSERT_TRUE(ok(update("r1", "turn-1", std::nullopt)));
  ASSERT_TRUE(ok(update("r1", "turn-2", std::nullopt)));
  MaterialInputGroup delivered = group("r1", 1);
  EXPECT_EQ(delivered.delivered_turn_id, "turn-1");
  EXPECT_EQ(delivered.inputs[1].delivered_turn_id, "turn-1");

  ASSERT_TRUE(ok(update("r1", "turn-3", std::vector{MaterialRef{"n", "1"}})));
  ASSERT_TRUE(ok(update("r1", "turn-4", std::vector{MaterialRef{"n", "1"}, MaterialRef{"m", "1"}})));
  ASSERT_TRUE(ok(update("r1", "turn-5", std::vector<MaterialRef>{})));
  const MaterialInputGroup adopted = group("r1", 1);
  EXPECT_EQ(adopted.inputs[0].adopted_turn_id, "turn-4");
  EXPECT_EQ(adopted.inputs[1].adopted_turn_id, "turn-3");
  EXPECT_EQ(error_of(update("r1", "turn-6", std::vector{MaterialRef{"z", "1"}})), "Forbidden");
  EXPECT_EQ(group("r1", 1), adopted);

  // Without a group: a delivery does nothing, an adoption is refused; a
  // group made from an empty selection has nothing to adopt.
  ASSERT_TRUE(ok(update("r9", "turn-1", std::nullopt)));
  EXPECT_EQ(error_of(update("r9", "turn-1", std::vector{MaterialRef{"m", "1"}})), "Forbidden");
  ASSERT_TRUE(ok(write([&](WriteTransaction& t) { return insert_run_material_input_group(t, "t1", "r2", 2); })));
  EXPECT_EQ(group("r2", 2), (MaterialInputGroup{2, "0", {}, std::nullopt, false}));
  EXPECT_EQ(error_of(write([&](WriteTransaction& t) {
              return update_run_material_input_group(t, "t1", "r2", 2, "turn-1", std::vector{MaterialRef{"m", "1"}});
            })),
            "Forbidden");
}

TEST(TaskMaterialsForm, WritesEveryMemberAndReadsBack) {
  namespace jt = korvelin::json::testing;
  jt::expect_round_trip(TaskMaterials{"t1", "3", 1, "0", {}, true, std::nullopt, {}},
                        R"({"task_id":"t1","task_version":"3","revision":1,"version":"0","inputs":[],)"
                        R"("editable":true,"edit_blocker":null,"runs":[]})");
  jt::expect_reads<TaskMaterials>({
      {R"({"task_id":"t1","task_version":"x","revision":1,"version":"2","inputs":[],"editable":false,"runs":[],"z":[1]})",
       TaskMaterials{"t1", "x", 1, "2", {}, false, std::nullopt, {}}},
  });
  for (const std::string_view refused :
       {R"({"task_id":"t1","task_version":3,"revision":1,"version":"0","inputs":[],"editable":true,"runs":[]})",
        R"({"task_id":"t1","task_version":"3","revision":1,"version":"0","inputs":[],"editable":"true","runs":[]})",
        R"({"task_id":"t1","task_version":"3","revision":1,"version":"0","editable":true,"runs":[]})",
        R"(["t1","3",1,"0",[],true,null])"}) {
    EXPECT_FALSE(json::from_text<TaskMaterials>(refused).has_value()) << refused;
  }
}

TEST_F(StoreMaterials, TheTaskAndItsRunsShowTheirMaterialsAsTheyStandNow) {
  ASSERT_TRUE(ok(insert(material("m", "1"))));
  create("t1").value();
  ASSERT_TRUE(ok(write([&](WriteTransaction& t) {
    return upsert_task_material_inputs(t, "t1", 1, 1, {MaterialRef{"m", "1"}});
  })));
  TaskMaterials before = check_task_material_inputs(c(), kProject, "t1").value();
  EXPECT_EQ(before.version, "1");
  EXPECT_TRUE(before.editable);
  EXPECT_EQ(before.edit_blocker, std::nullopt);
  ASSERT_EQ(before.inputs.size(), 1u);
  EXPECT_EQ(before.inputs[0].content.text, std::nullopt);
  EXPECT_EQ(task_revision_material_inputs(c(), kProject, "t1", 1).value().version, "1");
  EXPECT_EQ(error_of(task_revision_material_inputs(c(), kProject, "t1", 2)), "NotFound");

  run("t1", 1, Command{cmd::Authorize{"a1", 1, "i1", domain::execution_target::NewRun{}}}).value();
  run("t1", 2, Command{cmd::Dispatch{"r1", "a1", std::nullopt}}).value();
  for (const char* version : {"1", "2", "10"}) {
    ASSERT_TRUE(ok(insert(material("out", version, MaterialOrigin{"t1", "r1", 1}))));
  }
  ASSERT_TRUE(ok(insert(material("elsewhere", "1", MaterialOrigin{"t1", std::nullopt, 1}))));

  const TaskMaterials after = check_task_material_inputs(c(), kProject, "t1").value();
  EXPECT_EQ(after.task_version, "3");
  EXPECT_FALSE(after.editable);
  EXPECT_EQ(after.edit_blocker, std::string(kInputsFrozenText));
  ASSERT_EQ(after.runs.size(), 1u);
  const RunMaterials& run_materials = after.runs[0];
  EXPECT_EQ(run_materials.inputs.size(), 1u);
  std::vector<std::string> versions;
  for (const MaterialView& output : run_materials.outputs) {
    versions.push_back(output.version);
    EXPECT_EQ(output.latest_version, "10");
    EXPECT_EQ(output.content.text, std::nullopt);
  }
  EXPECT_EQ(versions, (std::vector<std::string>{"1", "2", "10"}));
  EXPECT_EQ(read_run_materials(c(), kProject, "t1", "r1").value(), run_materials);
  EXPECT_EQ(error_of(read_run_materials(c(), kProject, "t1", "r9")), "NotFound");

  // Not adopted while only dispatched at that revision.
  auto groups = run_material_input_groups(c(), kProject, "t1", "r1", 1).value();
  ASSERT_TRUE(groups.has_value());
  EXPECT_FALSE(groups->revision_adopted);
  EXPECT_EQ(run_material_input_groups(c(), kProject, "t1", "r1", 5).value(), std::nullopt);
  EXPECT_EQ(error_of(run_material_input_groups(c(), kProject, "t1", "r9", 1)), "NotFound");

  c().execute("UPDATE run_material_inputs SET record='{}'").value();
  EXPECT_EQ(error_of(check_task_material_inputs(c(), kProject, "t1")), "CorruptStore");
}

// A run adopts a revision through the adoption fact of its authorization;
// only then does that revision's group read as adopted.
TEST_F(StoreMaterials, AGroupReadsAdoptedOnceTheRunAdoptedItsRevision) {
  create("t1").value();
  run("t1", 1, Command{cmd::Authorize{"a1", 1, "i1", domain::execution_target::NewRun{}}}).value();
  run("t1", 2, Command{cmd::Dispatch{"r1", "a1", std::nullopt}}).value();
  ASSERT_TRUE(ok(run("t1", 3, Command{cmd::Revise{1, requirements(), "sharper"}})));
  ASSERT_TRUE(ok(run("t1", 4, Command{cmd::Authorize{"a2", 2, "i1", domain::execution_target::ExistingRun{"r1"}}})));
  // The authorization for the existing run gave it the group of revision 2.
  EXPECT_FALSE(run_material_input_groups(c(), kProject, "t1", "r1", 2).value().value().revision_adopted);
  const domain::Principal instance{std::string(kProject), "i1", domain::Role{domain::role::Instance{"i1"}}};
  const domain::Fact adoption{"r1", 2, "i1", domain::FactKind{domain::fact_kind::Adoption{"a2"}}};
  ASSERT_TRUE(ok(run("t1", 5, Command{adoption}, instance)));
  EXPECT_TRUE(run_material_input_groups(c(), kProject, "t1", "r1", 2).value().value().revision_adopted);
  EXPECT_FALSE(run_material_input_groups(c(), kProject, "t1", "r1", 1).value().value().revision_adopted);
}

}  // namespace
}  // namespace korvelin::application::sqlite::testing
