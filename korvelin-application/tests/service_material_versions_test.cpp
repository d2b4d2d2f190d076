// Material versions through the application service on a real lab.sqlite:
// Markdown texts, workspace file snapshots and external links written as
// numbered versions and read back, who may write from which run, imports
// from publications, and the journal's replays.
#include "korvelin-application/material_draft.hpp"
#include "korvelin-application/service/material_versions.hpp"
#include "korvelin-application/service/run_withdrawal.hpp"
#include "korvelin-application/tests/service_fixture.hpp"
#include "korvelin-support/json/testing.hpp"

namespace korvelin::application::testing {
namespace {

namespace jt = korvelin::json::testing;
namespace src = material_source;
using materials::create_material_version;
using materials::MaterialContent;

constexpr std::string_view kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string text_of(Kind kind) { return vocab::application_error_text(ApplicationError(kind)); }

MaterialDraft markdown_draft(std::string text = "# Notes", std::optional<MaterialOrigin> origin = std::nullopt,
                             std::vector<MaterialRef> inputs = {}) {
  return MaterialDraft{"Notes", "notes", {"a"}, "", std::move(origin), std::move(inputs), src::Markdown{std::move(text)}};
}

MaterialContent markdown_content(std::string text = "# Notes") {
  return MaterialContent{MaterialContentView{"text/markdown", std::to_string(text.size()), std::nullopt, std::nullopt,
                                             std::nullopt, text, text},
                         std::nullopt, std::nullopt};
}

MaterialContent file_content(std::optional<std::string> snapshot, std::optional<std::string> digest = std::nullopt) {
  return MaterialContent{MaterialContentView{"text/plain", "3", "a.txt", "src/a.txt", std::nullopt, "abc", std::nullopt},
                         std::move(snapshot), std::move(digest)};
}

MaterialContent link_content(std::string url) {
  return MaterialContent{MaterialContentView{"text/html", "0", std::nullopt, std::nullopt, url, "", std::nullopt},
                         std::nullopt, std::nullopt};
}

MaterialDraft with_source(MaterialSource source) {
  MaterialDraft draft = markdown_draft();
  draft.content = std::move(source);
  return draft;
}

TEST(MaterialDraftForm, WritesAllMembersAndReadsTheShortForms) {
  const std::string content = R"({"kind":"markdown","text":"x"})";
  const MaterialDraft minimal{"T", "c", {}, "", std::nullopt, {}, src::Markdown{"x"}};
  jt::expect_round_trip(minimal, R"({"title":"T","category":"c","tags":[],"content":)" + content +
                                     R"(,"change_note":"","origin":null,"inputs":[]})");
  jt::expect_round_trip(
      MaterialDraft{"T", "c", {"x"}, "n", MaterialOrigin{"t1", "r1", 2}, {{"m", "1"}}, src::WorkspaceFile{"a/b"}},
      R"({"title":"T","category":"c","tags":["x"],"content":{"kind":"workspace_file","path":"a/b"},"change_note":"n",)"
      R"("origin":{"task_id":"t1","run_id":"r1","revision":2},"inputs":[{"material_id":"m","version":"1"}]})");
  jt::expect_reads<MaterialDraft>({
      {R"({"title":"T","category":"c","tags":[],"content":)" + content + R"(,"change_note":""})", minimal},
      {R"({"title":"T","category":"c","tags":[],"content":)" + content + R"(,"change_note":"","origin":null})", minimal},
      {R"(["T","c",[],)" + content + R"(,"",null])", minimal},
  });
  const std::string head = R"({"title":"T","category":"c","tags":[],"content":)" + content + R"(,"change_note":"")";
  for (const std::string& refused :
       {head + R"(,"inputs":null})", head + R"(,"author":{}})", head + R"(,"Title":"T"})",
        R"({"title":"T","category":"c","tags":[],"tags":[],"content":)" + content + R"(,"change_note":""})",
        R"(["T","c",[],)" + content + R"(,""])", R"(["T","c",[],)" + content + R"(,"",null,[],1])",
        std::string(R"({"title":"T","category":"c","tags":[],"content":{"kind":"pdf"},"change_note":""})"),
        std::string("null")}) {
    EXPECT_FALSE(json::from_text<MaterialDraft>(refused).has_value()) << refused;
  }
}

class MaterialVersions : public ServiceTest {
 protected:
  Result<MaterialView> write(std::string id, std::optional<std::uint64_t> expected, MaterialDraft draft,
                             MaterialContent content, std::string_view key = kUser, std::string material = "m") {
    return create_material_version(service(), key, id, material, expected, std::move(draft), std::move(content),
                                   1700000000000 + ++clock_);
  }
  std::string rows() {
    return "materials=" + std::to_string(count("materials")) +
           ";versions=" + std::to_string(count("material_versions")) +
           ";journal=" + std::to_string(count("material_commands"));
  }
  std::uint64_t clock_ = 0;
};

TEST_F(MaterialVersions, AMarkdownTextBecomesVersionOneAndIsReadBack) {
  const auto first = write("mc-1", std::nullopt, markdown_draft(), markdown_content());
  ASSERT_TRUE(ok(first));
  EXPECT_EQ(first->version, "1");
  EXPECT_EQ(first->latest_version, "1");
  EXPECT_EQ(first->kind, "markdown");
  EXPECT_EQ(first->author, (MaterialAuthor{"user", std::nullopt}));
  EXPECT_EQ(first->created_at_ms, "1700000000001");
  EXPECT_EQ(first->content.text, std::optional<std::string>("# Notes"));
  EXPECT_EQ(read_material_version(service(), "m", std::nullopt).value(), *first);

  // Another command id expecting no version conflicts; the first id replays.
  EXPECT_EQ(error_of(write("mc-2", std::nullopt, markdown_draft(), markdown_content())), text_of(Kind::VersionConflict));
  const std::string before = rows();
  EXPECT_EQ(write("mc-1", std::nullopt, markdown_draft(), markdown_content()).value(), *first);
  EXPECT_EQ(rows(), before);
}

TEST_F(MaterialVersions, VersionsGrowAndAnyOneReadsWithTheLatestNumber) {
  ASSERT_TRUE(ok(write("v1", 0, markdown_draft("one"), markdown_content("one"))));
  ASSERT_TRUE(ok(write("v2", 1, with_source(src::WorkspaceFile{"src/a.txt"}), file_content("content-abc", std::string(kDigest)))));
  ASSERT_TRUE(ok(write("v3", 2, with_source(src::ExternalLink{"https://example.org/x"}),
                       link_content("https://example.org/x"))));
  EXPECT_EQ(error_of(write("v4", 2, markdown_draft(), markdown_content())), text_of(Kind::VersionConflict));

  const auto old = read_material_version(service(), "m", "1");
  ASSERT_TRUE(ok(old));
  EXPECT_EQ(old->version, "1");
  EXPECT_EQ(old->latest_version, "3");
  EXPECT_EQ(old->content.text, std::optional<std::string>("one"));
  const auto current = read_material_version(service(), "m", std::nullopt);
  ASSERT_TRUE(ok(current));
  EXPECT_EQ(current->version, "3");
  EXPECT_EQ(current->kind, "external_link");
  EXPECT_EQ(read_material_version(service(), "m", "2")->kind, "workspace_file");
  EXPECT_EQ(material_version_record(service(), "m", "2").value(), std::optional<std::string>(kDigest));
  EXPECT_EQ(material_version_record(service(), "m", "1").value(), std::nullopt);

  EXPECT_EQ(error_of(read_material_version(service(), "m", "4")), text_of(Kind::NotFound));
  EXPECT_EQ(error_of(read_material_version(service(), "other", std::nullopt)), text_of(Kind::NotFound));
  EXPECT_EQ(error_of(read_material_version(service(), "m", "x1")), text_of(Kind::InvalidInput));
}

TEST_F(MaterialVersions, TheCapturedContentMustMatchItsSource) {
  struct Case {
    std::string name;
    MaterialDraft draft;
    MaterialContent content;
    bool accepted;
  };
  MaterialContent markdown_with_snapshot = markdown_content();
  markdown_with_snapshot.snapshot_file = "content-1";
  const MaterialDraft file = with_source(src::WorkspaceFile{"src/a.txt"});
  const MaterialDraft link = with_source(src::ExternalLink{"https://example.org/x"});
  MaterialContent link_with_digest = link_content("https://example.org/x");
  link_with_digest.captured_digest = std::string(kDigest);
  const Case cases[] = {
      {"markdown off by one character", markdown_draft("# Notes"), markdown_content("# Notez"), false},
      {"markdown with a snapshot", markdown_draft(), markdown_with_snapshot, false},
      {"snapshot of exactly the prefix", file, file_content("content-"), true},
      {"snapshot with digits and hyphens", file, file_content("content-a1-B2"), true},
      {"snapshot with an underscore", file, file_content("content_abc"), false},
      {"snapshot with a capital first letter", file, file_content("Content-abc"), false},
      {"snapshot with a dot", file, file_content("content-a.txt"), false},
      {"snapshot too short", file, file_content("content"), false},
      {"no snapshot", file, file_content(std::nullopt), false},
      {"digest that is not lower-case hex", file, file_content("content-1", std::string(64, 'A')), false},
      {"link to another page", link, link_content("https://example.org/y"), false},
      {"link with a digest", link, link_with_digest, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const auto result = write("c-" + std::to_string(n), std::nullopt, c.draft, c.content, kUser, "m" + std::to_string(n));
    ++n;
    EXPECT_EQ(error_of(result), c.accepted ? "success" : text_of(Kind::InvalidInput)) << c.name;
  }
}

TEST_F(MaterialVersions, ExecutorsWriteOnlyFromTheirOwnLiveRunAtItsRevision) {
  dispatched();
  registry_->register_principal("worker-w2", principal(role::Instance{"w2"}));
  registry_->register_principal("coordinator-coord-2", principal(role::Coordinator{"coord-2"}));
  ASSERT_TRUE(ok(write("seed", std::nullopt, markdown_draft(), markdown_content(), kUser, "by-user")));
  const std::string before = rows();
  struct Case {
    std::string name;
    std::string_view key;
    std::optional<MaterialOrigin> origin;
    std::string material;
    Kind expected;
  };
  const Case cases[] = {
      {"executor without origin", kWorker, std::nullopt, "x", Kind::Forbidden},
      {"executor without run", kWorker, MaterialOrigin{"t1", std::nullopt, 1}, "x", Kind::Forbidden},
      {"executor of another run", "worker-w2", MaterialOrigin{"t1", "r1", 1}, "x", Kind::Forbidden},
      {"unknown run", kWorker, MaterialOrigin{"t1", "r9", 1}, "x", Kind::NotFound},
      {"unknown revision", kWorker, MaterialOrigin{"t1", "r1", 2}, "x", Kind::InvalidInput},
      {"unknown task", kWorker, MaterialOrigin{"t9", "r1", 1}, "x", Kind::NotFound},
      {"another task's coordinator", "coordinator-coord-2", MaterialOrigin{"t1", std::nullopt, 1}, "x",
       Kind::Forbidden},
      {"a material the user began", kWorker, MaterialOrigin{"t1", "r1", 1}, "by-user", Kind::VersionConflict},
      {"runtime", kRuntime, std::nullopt, "x", Kind::Forbidden},
  };
  int n = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(write("w-" + std::to_string(++n), std::nullopt, markdown_draft("# Notes", c.origin), markdown_content(), c.key,
                             c.material)),
              text_of(c.expected))
        << c.name;
  }
  EXPECT_EQ(rows(), before);

  const auto own = write("w-own", std::nullopt, markdown_draft("# Notes", MaterialOrigin{"t1", "r1", 1}),
                         markdown_content(), kWorker, "report");
  ASSERT_TRUE(ok(own));
  EXPECT_EQ(own->author, (MaterialAuthor{"executor", "w1"}));
  EXPECT_EQ(c().query_one<std::string>("SELECT run_id FROM material_versions WHERE material_id='report'").value(), "r1");
  EXPECT_TRUE(ok(write("c-own", std::nullopt, markdown_draft("# Notes", MaterialOrigin{"t1", std::nullopt, 1}),
                       markdown_content(), kCoordinator, "plan-notes")));
  // An executor may add to a material the user began only when it began in
  // a run of the same task.
  EXPECT_EQ(error_of(write("w-add", 1, markdown_draft("# Notes", MaterialOrigin{"t1", "r1", 1}), markdown_content(),
                           kWorker, "by-user")),
            text_of(Kind::Forbidden));
  EXPECT_TRUE(ok(write("w-add-2", 1, markdown_draft("# Notes", MaterialOrigin{"t1", "r1", 1}), markdown_content(),
                       kWorker, "report")));
  // Inputs must exist; an executor's must also have been adopted by its run.
  EXPECT_EQ(error_of(write("u-in", std::nullopt, markdown_draft("# Notes", std::nullopt, {{"report", "9"}}),
                           markdown_content(), kUser, "summary")),
            text_of(Kind::NotFound));
  EXPECT_EQ(error_of(write("w-in", std::nullopt, markdown_draft("# Notes", MaterialOrigin{"t1", "r1", 1}, {{"by-user", "1"}}),
                           markdown_content(), kWorker, "summary")),
            text_of(Kind::Forbidden));
}

TEST_F(MaterialVersions, AWithdrawnRunTakesNoMoreOutputs) {
  dispatched();
  ASSERT_TRUE(ok(withdraw_run(service(), kCoordinator,
                              TaskCommandRequest{"c-withdraw", "t1", 3, cmd::WithdrawRun{"r1", "c-withdraw", "gone", 9}})));
  EXPECT_EQ(error_of(write("w-late", std::nullopt, markdown_draft("# Notes", MaterialOrigin{"t1", "r1", 1}),
                           markdown_content(), kWorker, "late")),
            text_of(Kind::Forbidden));
}

TEST_F(MaterialVersions, AnExecutorWritesFromTheLatestRevisionItsRunAdoptedNotAnOlderOne) {
  // r1 adopts revision 1, the task is revised, and r1 adopts revision 2 too.
  dispatched();
  ASSERT_TRUE(ok(run("f-delivery", std::nullopt, fact(fk::Delivery{}), kRuntime)));
  ASSERT_TRUE(ok(run("f-started", std::nullopt, fact(fk::Started{}), kRuntime)));
  ASSERT_TRUE(ok(run("f-adopt-1", std::nullopt, fact(fk::Adoption{"a1"}), kRuntime)));
  ASSERT_TRUE(ok(run("c-revise", version(), cmd::Revise{1, requirements(), "sharper goal"})));
  ASSERT_TRUE(ok(run("c-auth-2", version(), cmd::Authorize{"a2", 2, "w1", domain::execution_target::ExistingRun{"r1"}})));
  const auto adopted = run("f-adopt-2", std::nullopt, fact(fk::Adoption{"a2"}, "r1", 2), kRuntime);
  ASSERT_TRUE(ok(adopted));
  ASSERT_EQ(adopted->fact, FactDisposition::Applied);
  ASSERT_EQ(sqlite::load_task(service().store, "t1")->task.find_run("r1")->adopted_revisions,
            (std::vector<std::uint32_t>{1, 2}));

  // Revision 1 is the task's and the run adopted it once, but it is no
  // longer what the run works on.
  const std::string before = rows();
  EXPECT_EQ(error_of(write("w-old", std::nullopt, markdown_draft("# Notes", MaterialOrigin{"t1", "r1", 1}),
                           markdown_content(), kWorker, "report")),
            text_of(Kind::Forbidden));
  EXPECT_EQ(rows(), before);
  // The same command id is still free for the current revision.
  const auto current = write("w-old", std::nullopt, markdown_draft("# Notes", MaterialOrigin{"t1", "r1", 2}),
                             markdown_content(), kWorker, "report");
  ASSERT_TRUE(ok(current));
  EXPECT_EQ(current->origin, std::optional<MaterialOrigin>(MaterialOrigin{"t1", "r1", 2}));
  // Nor may it add to its own material from the older revision.
  EXPECT_EQ(error_of(write("w-old-2", 1, markdown_draft("# Notes", MaterialOrigin{"t1", "r1", 1}), markdown_content(),
                           kWorker, "report")),
            text_of(Kind::Forbidden));
  // The user and the coordinator may still name the older revision.
  EXPECT_TRUE(ok(write("c-old", std::nullopt, markdown_draft("# Notes", MaterialOrigin{"t1", "r1", 1}),
                       markdown_content(), kCoordinator, "review-notes")));
}

TEST_F(MaterialVersions, ImportsComeFromPublicationsOfThisProjectIntoNewMaterials) {
  const SharedMaterialSource source{"pub-1", std::string(kProject), "kv-c-0123456789ab", "Other", "m9", "4",
                                    std::nullopt};
  const auto imported = materials::import_shared_material(service(), kUser, "imp-1", "shared", markdown_draft(),
                                                          markdown_content(), source, 5);
  ASSERT_TRUE(ok(imported));
  EXPECT_EQ(imported->shared_source, std::optional<SharedMaterialSource>(source));
  EXPECT_EQ(read_material_version(service(), "shared", std::nullopt)->shared_source, std::optional(source));
  EXPECT_EQ(materials::find_import_result(service(), kUser, "imp-1", "shared", markdown_draft(), source).value(),
            std::optional(*imported));

  SharedMaterialSource foreign = source;
  foreign.project_id = "project-2";
  SharedMaterialSource bad_version = source;
  bad_version.version = "v4";
  const std::vector<std::tuple<std::string, std::string_view, MaterialDraft, SharedMaterialSource, std::string, Kind>>
      refused = {
          {"another project", kUser, markdown_draft(), foreign, "x", Kind::Forbidden},
          {"an executor", kWorker, markdown_draft(), source, "x", Kind::Forbidden},
          {"a draft with inputs", kUser, markdown_draft("# Notes", std::nullopt, {{"shared", "1"}}), source, "x",
           Kind::Forbidden},
          {"a version that is not a number", kUser, markdown_draft(), bad_version, "x", Kind::InvalidInput},
          {"an existing material", kUser, markdown_draft(), source, "shared", Kind::VersionConflict},
      };
  for (const auto& [name, key, draft, shared, material, expected] : refused) {
    EXPECT_EQ(error_of(materials::import_shared_material(service(), key, "imp-" + std::to_string(name.size()), material, draft,
                                                         markdown_content(), shared, 6)),
              text_of(expected))
        << name;
  }
}

TEST_F(MaterialVersions, TheJournalKeepsTheRequestTextAndRefusesAnyChangeUnderOneId) {
  ASSERT_TRUE(ok(write("mc-null", std::nullopt, markdown_draft(), markdown_content(), kUser, "a")));
  ASSERT_TRUE(ok(write("mc-zero", 0, markdown_draft(), markdown_content(), kUser, "b")));
  const std::string principal_json = R"({"project":"project-1","subject":"local-user","role":"User"})";
  const std::string draft_json = json::to_text(markdown_draft());
  EXPECT_EQ(c().query_one<std::string>("SELECT request FROM material_commands WHERE id='mc-null'").value(),
            R"(["a",null,)" + draft_json + "," + principal_json + "]");
  EXPECT_EQ(c().query_one<std::string>("SELECT request FROM material_commands WHERE id='mc-zero'").value(),
            R"(["b",0,)" + draft_json + "," + principal_json + "]");

  const std::string before = rows();
  MaterialDraft retitled = markdown_draft();
  retitled.title = "Other";
  EXPECT_EQ(error_of(write("mc-null", 0, markdown_draft(), markdown_content(), kUser, "a")),
            text_of(Kind::IdempotencyConflict));
  EXPECT_EQ(error_of(write("mc-null", std::nullopt, retitled, markdown_content(), kUser, "a")),
            text_of(Kind::IdempotencyConflict));
  EXPECT_EQ(error_of(write("mc-null", std::nullopt, markdown_draft(), markdown_content(), kCoordinator, "a")),
            text_of(Kind::IdempotencyConflict));
  EXPECT_EQ(rows(), before);

  using materials::find_create_result;
  EXPECT_EQ(find_create_result(service(), kUser, "mc-new", "a", std::nullopt, markdown_draft()).value(), std::nullopt);
  EXPECT_EQ(find_create_result(service(), kUser, "mc-null", "a", std::nullopt, markdown_draft())->value().version, "1");
  EXPECT_EQ(error_of(find_create_result(service(), kUser, "mc-null", "a", 1, markdown_draft())),
            text_of(Kind::IdempotencyConflict));
  EXPECT_EQ(error_of(find_create_result(service(), kRuntime, "mc-null", "a", std::nullopt, markdown_draft())),
            text_of(Kind::Forbidden));
}

}  // namespace
}  // namespace korvelin::application::testing
