// The project registry's registration intents and relocation records.
#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/registry/project_records.hpp"
#include "korvelin-support/json/testing.hpp"

namespace korvelin::collab {
namespace {

using json::testing::expect_reads;
using json::testing::expect_refusals;
using json::testing::expect_round_trip;
using json::testing::text_only;

// ------------------------------------------------------------ project registry rows

const registry::ProjectRegistration registration{"proj-1", "研究", "/home/u/old", "/home/u/.local/share/korvelin/proj-1"};
const std::string registration_text = R"({"project_id":"proj-1","name":"研究","workspace":"/home/u/old",)"
                                      R"("private_state":"/home/u/.local/share/korvelin/proj-1"})";

TEST(RegistrationIntentRow, WritesTheCommandAsNullWhenNone) {
  expect_round_trip(
      registry::RegistrationIntent{registration, std::nullopt, registry::RegistrationPhase::directory_ready},
      R"({"project":)" + registration_text + R"(,"creation_command":null,"phase":"directory_ready"})");
  expect_round_trip(
      registry::RegistrationIntent{registration, "create-1", registry::RegistrationPhase::directory_attempt},
      R"({"project":)" + registration_text + R"(,"creation_command":"create-1","phase":"directory_attempt"})");
  expect_reads<registry::RegistrationIntent>({
      {R"({"phase":{"registered":null},"project":)" + registration_text + "}",
       registry::RegistrationIntent{registration, std::nullopt, registry::RegistrationPhase::registered}},
  });
  expect_refusals<registry::RegistrationIntent>({
      {R"({"project":)" + registration_text + R"(,"phase":"registered","note":1})",
       "unknown field `note`, expected one of `project`, `creation_command`, `phase`"},
      {R"({"project":)" + registration_text + R"(,"phase":"Registered"})",
       "unknown variant `Registered`, expected one of `directory_attempt`, `directory_ready`, `registered`"},
      {R"({"project":)" + registration_text + "}", "missing field `phase`"},
      {R"([)" + registration_text + R"(,null])",
       "invalid length 2, expected struct RegistrationIntent with 3 elements"},
  });
}

registry::ProjectRelocationDraft relocation_draft() {
  registry::ProjectRelocationDraft d;
  d.preview = registry::ProjectRelocationPreview{"relocation-1",
                                                 "proj-1",
                                                 "/home/u/old",
                                                 "/home/u/new",
                                                 registration.private_state,
                                                 "/home/u/.local/share/korvelin/proj-1/relocations/rebind-ab",
                                                 2};
  d.before = registration;
  d.conversations = {"kv-c-1"};
  d.plan.project = "proj-1";
  d.plan.old_workspace = "/home/u/old";
  d.plan.new_workspace = "/home/u/new";
  d.plan.private_directory = registration.private_state;
  d.plan.rebind_id = "ab";
  d.plan.backup_directory = d.preview.backup_directory;
  d.plan.workspace_binding = {123, 125};
  d.plan.private_binding = {};
  d.plan.conversations = {registry::ConversationSnapshot{"kv-c-1", true, std::vector<std::uint8_t>{0, 255}}};
  return d;
}
const std::string relocation_draft_text =
    R"({"preview":{"token":"relocation-1","project_id":"proj-1","old_workspace":"/home/u/old",)"
    R"("new_workspace":"/home/u/new","private_state":"/home/u/.local/share/korvelin/proj-1",)"
    R"("backup_directory":"/home/u/.local/share/korvelin/proj-1/relocations/rebind-ab","conversation_count":2},)"
    R"("before":)" + registration_text +
    R"(,"conversations":["kv-c-1"],"plan":{"format":1,"project":"proj-1","old_workspace":"/home/u/old",)"
    R"("new_workspace":"/home/u/new","private_directory":"/home/u/.local/share/korvelin/proj-1",)"
    R"("rebind_id":"ab","backup_directory":"/home/u/.local/share/korvelin/proj-1/relocations/rebind-ab",)"
    R"("workspace_binding":[123,125],"private_binding":[],)"
    R"("conversations":[{"id":"kv-c-1","directory_present":true,"binding":[0,255]}]}})";

TEST(ProjectRelocationRows, DraftAndOperationWriteEveryMemberInOrder) {
  expect_round_trip(relocation_draft(), relocation_draft_text);
  registry::ProjectRegistration after = registration;
  after.workspace = "/home/u/new";
  expect_round_trip(registry::ProjectRelocationOperation{"relocate-1", registry::RelocationPhase::rolling_back,
                                                         relocation_draft(), after},
                    R"({"command":"relocate-1","status":"rolling_back","draft":)" + relocation_draft_text +
                        R"(,"after":{"project_id":"proj-1","name":"研究","workspace":"/home/u/new",)"
                        R"("private_state":"/home/u/.local/share/korvelin/proj-1"}})");
  expect_round_trip(registry::ConversationSnapshot{"kv-c-2", false, std::nullopt},
                    R"({"id":"kv-c-2","directory_present":false,"binding":null})");
  expect_reads<registry::ConversationSnapshot>({{R"({"directory_present":false,"id":"kv-c-2"})",
                                       registry::ConversationSnapshot{"kv-c-2", false, std::nullopt}}});
  expect_refusals<registry::ProjectRelocationDraft>({
      {relocation_draft_text.substr(0, relocation_draft_text.size() - 1) + R"(,"x":1})",
       "unknown field `x`, expected one of `preview`, `before`, `conversations`, `plan`"},
  });
  expect_refusals<registry::ConversationSnapshot>({
      {R"({"id":"c","directory_present":true,"binding":[256]})", "invalid value: integer `256`, expected u8"},
      {R"({"id":"c","directory_present":true,"size":1})",
       "unknown field `size`, expected one of `id`, `directory_present`, `binding`"},
  });
  expect_refusals<registry::ProjectRelocationOperation>({
      {R"({"command":"c","status":"done"})",
       "unknown variant `done`, expected one of `prepared`, `rolling_back`, `completed`, `rolled_back`"},
      {R"({"command":"c","status":"prepared"})", "missing field `draft`"},
  });
}

TEST(ProjectRelocationRows, APathThatIsNotUtf8YieldsNoText) {
  registry::ProjectRelocationDraft bad_preview = relocation_draft();
  bad_preview.preview.new_workspace = "/home/u/\xff";
  registry::ProjectRelocationDraft bad_plan = relocation_draft();
  bad_plan.plan.backup_directory = "/b/\xc3";
  for (const registry::ProjectRelocationDraft& bad : {bad_preview, bad_plan}) {
    const auto text = json::try_to_text(bad);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(), "path contains invalid UTF-8 characters");
    const auto operation =
        json::try_to_text(registry::ProjectRelocationOperation{"c", registry::RelocationPhase::prepared, bad, {}});
    EXPECT_FALSE(operation.has_value());
  }
  registry::RegistrationIntent bad_intent{registration, std::nullopt, registry::RegistrationPhase::registered};
  bad_intent.project.workspace = "/w/\x80";
  EXPECT_FALSE(json::try_to_text(bad_intent).has_value());
  EXPECT_TRUE(json::try_to_text(relocation_draft()).has_value());
}

}  // namespace
}  // namespace korvelin::collab
