#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/lab_state/attempt_observation.hpp"
#include "korvelin-support/json/testing.hpp"
#include "korvelin-support/json/value.hpp"

namespace korvelin::collab {
namespace {

using json::testing::expect_reads;
using json::testing::expect_refusals;
using json::testing::expect_round_trip;
using json::testing::text_only;

constexpr std::string_view launch_nulls =
    R"("channel_id":null,"channel_version":null,"channel_label":null,"provider_label":null,"protocol":null,)"
    R"("base_host":null,"channel_model":null,"requested_model":null,"requested_effort":null,)"
    R"("requested_provider":null)";

lab_state::LaunchObservation launch_of(std::string source_kind, lab_state::LaunchAttribution attribution) {
  lab_state::LaunchObservation launch;
  launch.source_kind = std::move(source_kind);
  launch.attribution = attribution;
  return launch;
}

TEST(LaunchObservationForm, LeavesOutOnlyTheLastTwoWhenNone) {
  const lab_state::LaunchObservation bare = launch_of("direct_local", lab_state::LaunchAttribution::lab_channel);
  expect_round_trip(bare, R"({"source_kind":"direct_local","attribution":"lab_channel",)" + std::string(launch_nulls) +
                              "}");
  lab_state::LaunchObservation full = bare;
  full.channel_version = 18446744073709551615u;
  full.requested_model = "m";
  full.extra_headers_configured = false;
  full.registered_resume_provider = "p";
  expect_round_trip(full, R"({"source_kind":"direct_local","attribution":"lab_channel","channel_id":null,)"
                          R"("channel_version":18446744073709551615,"channel_label":null,"provider_label":null,)"
                          R"("protocol":null,"base_host":null,"channel_model":null,"requested_model":"m",)"
                          R"("requested_effort":null,"requested_provider":null,"registered_resume_provider":"p",)"
                          R"("extra_headers_configured":false})");
  expect_reads<lab_state::LaunchObservation>({
      {R"({"attribution":{"unknown":null},"source_kind":"x","later":1})",
       launch_of("x", lab_state::LaunchAttribution::unknown)},
      {R"(["x","private_profile",null,null,null,null,null,null,null,null,null,null])",
       launch_of("x", lab_state::LaunchAttribution::private_profile)},
  });
  expect_refusals<lab_state::LaunchObservation>({
      {R"({"source_kind":"x"})", "missing field `attribution`"},
      {R"({"source_kind":"x","attribution":"Lab_channel"})",
       "unknown variant `Lab_channel`, expected one of `lab_channel`, `no_lab_channel`, `drifted`, "
       "`channel_changed`, `private_profile`, `unavailable`, `unknown`"},
      {R"({"source_kind":"x","attribution":"no-lab-channel"})",
       "unknown variant `no-lab-channel`, expected one of `lab_channel`, `no_lab_channel`, `drifted`, "
       "`channel_changed`, `private_profile`, `unavailable`, `unknown`"},
      {R"({"source_kind":"x","attribution":"unknown","channel_version":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"source_kind":"x","attribution":"unknown","channel_version":2.5})",
       "invalid type: floating point `2.5`, expected u64"},
      {R"(["x","unknown",null,null,null,null,null,null,null,null,null])",
       "invalid length 11, expected struct LaunchObservation with 14 elements"},
  });
}

TEST(NativeQuotaForm, WindowsBucketsAndEvidence) {
  expect_round_trip(pricing::NativeQuotaWindow{}, R"({"utilization":null,"duration_minutes":null,"reset_at_ms":null,)"
                                         R"("status":null,"observed_at_ms":null})");
  pricing::NativeQuotaWindow announced;
  announced.update = {pricing::NativeQuotaUtilization{"37.5", pricing::NativeQuotaScale::percent}, 300u, 5u,
                      pricing::NativeQuotaStatus::allowed_warning};
  announced.observed_at_ms = 4u;
  announced.reset_notice = pricing::NativeQuotaResetNotice{"msg", 6};
  announced.reset_retired_at_ms = 7u;
  expect_round_trip(announced, R"({"utilization":{"value":"37.5","scale":"percent"},"duration_minutes":300,)"
                               R"("reset_at_ms":5,"status":"allowed_warning","observed_at_ms":4,)"
                               R"("reset_notice":{"message_id":"msg","notified_at_ms":6},"reset_retired_at_ms":7})");
  pricing::NativeQuotaBucket only_key;
  only_key.bucket_key = "quota-bucket-1";
  expect_round_trip(only_key, R"({"bucket_key":"quota-bucket-1","bucket_id":null,"limit_name":null,)"
                              R"("model_alias":null,"plan_type":null,"primary":null,"secondary":null,"credits":null,)"
                              R"("spend_control_reached":null,"reached_type":null,"overage":null,)"
                              R"("surpassed_threshold":null,"observed_at_ms":null})");
  expect_round_trip(
      pricing::NativeQuotaEvidence{pricing::NativeQuotaSource::claude_rate_limit_event, true, {}, {"e1", "e2"}},
      R"({"source":"claude_rate_limit_event","incomplete":true,"buckets":[],"recent_events":["e1","e2"]})");
  expect_round_trip(pricing::NativeQuotaEvidence{},
                    R"({"source":"codex_rate_limits","incomplete":false,"buckets":[]})");
  expect_reads<pricing::NativeQuotaWindow>({
      {R"({})", pricing::NativeQuotaWindow{}},
      {R"({"reset_notice":null,"other":[1]})", pricing::NativeQuotaWindow{}},
  });
  pricing::NativeQuotaWindow rejected;
  rejected.update.status = pricing::NativeQuotaStatus::rejected;
  expect_reads<pricing::NativeQuotaWindow>({{R"({"status":2})", rejected}}, text_only);
  expect_reads<pricing::NativeQuotaEvidence>({{R"(["codex_rate_limits",false,[]])", pricing::NativeQuotaEvidence{}}});
  expect_refusals<pricing::NativeQuotaEvidence>({
      {R"(["codex_rate_limits",false])", "invalid length 2, expected struct NativeQuotaEvidence with 4 elements"},
      {R"({"source":"codex","incomplete":false,"buckets":[]})",
       "unknown variant `codex`, expected `codex_rate_limits` or `claude_rate_limit_event`"},
  });
  expect_refusals<pricing::NativeQuotaWindow>({
      {R"([null,null,null,null,null])", "invalid type: sequence, expected struct NativeQuotaWindow"},
      {R"({"status":"warning"})", "unknown variant `warning`, expected one of `allowed`, `allowed_warning`, `rejected`"},
      {R"({"utilization":{"value":37.5,"scale":"percent"}})", "invalid type: floating point `37.5`, expected a string"},
      {R"({"utilization":{"value":"1"}})", "missing field `scale`"},
      {R"({"utilization":{"value":"1","scale":"Percent"}})",
       "unknown variant `Percent`, expected `percent` or `fraction`"},
      {R"({"observed_at_ms":-1})", "invalid value: integer `-1`, expected u64"},
  });
  expect_refusals<pricing::NativeQuotaWindow>(
      {{R"({"status":3})", "invalid value: integer `3`, expected variant index 0 <= i < 3"}}, text_only);
  expect_refusals<pricing::NativeQuotaOverage>({{R"({"in_use":true})", "missing field `window`"}});
}

TEST(ToolEvidenceForm, ProjectionAndReportsLaidFlat) {
  expect_round_trip(tool_evidence::ToolProjection{},
                    R"({"source":"lab_launch","lab_bridge":null,"external_mcp":null,"skills":null,)"
                    R"("observed_at_ms":null})");
  const tool_evidence::ToolProjection set{tool_evidence::ToolProjectionSource::lab_launch,
                                          {tool_evidence::LabBridgeProjection::disabled,
                                           tool_evidence::ResourceInheritance::inherited_plus_pinned, std::nullopt},
                                          9u};
  expect_round_trip(set, R"({"source":"lab_launch","lab_bridge":"disabled","external_mcp":"inherited_plus_pinned",)"
                         R"("skills":null,"observed_at_ms":9})");
  expect_reads<tool_evidence::ToolProjection>(
      {{R"({"later":1,"source":"lab_launch"})", tool_evidence::ToolProjection{}}});
  expect_refusals<tool_evidence::ToolProjection>({
      {R"({"lab_bridge":"configured"})", "missing field `source`"},
      {R"({"source":"launch"})", "unknown variant `launch`, expected `lab_launch`"},
      {R"({"source":"lab_launch","lab_bridge":"inherited"})",
       "unknown variant `inherited`, expected `configured` or `disabled`"},
  });
  expect_refusals<tool_evidence::ToolProjection>(
      {{R"({"source":"lab_launch","skills":null,"skills":"disabled"})", "duplicate field `skills`"}}, text_only);

  const tool_evidence::NativeSkillsEvidence failed{
      tool_evidence::SkillsEvidenceSource::pi_get_commands, tool_evidence::CommandCatalogCoverage::command_catalog,
      std::nullopt,
      tool_evidence::native_skills_report::Failed{tool_evidence::NativeSkillsFailureReason::process_exited}};
  expect_round_trip(failed, R"({"source":"pi_get_commands","coverage":"command_catalog","observed_at_ms":null,)"
                            R"("status":"failed","reason":"process_exited"})");
  const tool_evidence::NativeSkillsEvidence reported{
      tool_evidence::SkillsEvidenceSource::pi_get_commands, tool_evidence::CommandCatalogCoverage::command_catalog, 3u,
      tool_evidence::native_skills_report::Reported{
          {{"a.b", tool_evidence::NativeSkillScope::project, tool_evidence::NativeSkillOrigin::top_level},
           {"c", std::nullopt, std::nullopt}},
          true}};
  expect_round_trip(reported, R"({"source":"pi_get_commands","coverage":"command_catalog","observed_at_ms":3,)"
                              R"("status":"reported","entries":[{"name":"a.b","scope":"project","origin":"top-level"},)"
                              R"({"name":"c","scope":null,"origin":null}],"truncated":true})");
  expect_reads<tool_evidence::NativeSkillsEvidence>({
      {R"({"status":"failed","reason":"process_exited","entries":[],"truncated":true,)"
       R"("coverage":"command_catalog","source":"pi_get_commands"})",
       failed},
  });
  expect_refusals<tool_evidence::NativeSkillsEvidence>({
      {R"({"source":"pi_get_commands","coverage":"command_catalog"})", "missing field `status`"},
      {R"({"source":"pi_get_commands","status":"failed","reason":"timeout"})", "missing field `coverage`"},
      {R"({"source":"pi_get_commands","coverage":"command_catalog","status":"failed","reason":"Timeout"})",
       "unknown variant `Timeout`, expected one of `request_failed`, `invalid_response`, `timeout`, "
       "`transport_unavailable`, `process_exited`"},
      {R"({"source":"pi_get_commands","coverage":"command_catalog","status":"reported","truncated":false,)"
       R"("entries":[{"name":"x","scope":"global"}]})",
       "unknown variant `global`, expected one of `user`, `project`, `temporary`"},
  });

  expect_round_trip(tool_evidence::NativeMcpEvidence{},
                    R"({"source":"codex_startup_status","coverage":"reported_only","servers":[]})");
  expect_round_trip(
      tool_evidence::NativeMcpServerEvidence{"fs", tool_evidence::McpStartupStatus::cancelled, std::nullopt},
      R"({"name":"fs","status":"cancelled","observed_at_ms":null})");
  expect_refusals<tool_evidence::NativeMcpServerEvidence>({
      {R"({"name":"fs","status":"Ready"})", "unknown MCP startup status"},
      {R"({"name":"fs","status":1})", "invalid type: integer `1`, expected a string"},
      {R"({"name":"fs"})", "missing field `status`"},
  });
  expect_refusals<tool_evidence::NativeMcpEvidence>(
      {{R"({"source":"codex_startup_status","coverage":"all","servers":[]})",
        "unknown variant `all`, expected `reported_only`"}});
  expect_refusals<tool_evidence::LabBridgeCall>({{R"({"tool":"lab_read"})", "missing field `turn_id`"}});
}

TEST(ToolEvidenceForm, PinnedAndBackgroundEvidence) {
  const std::string frozen = json::to_text(application::FrozenToolSet{});
  tool_evidence::PinnedToolEvidence pinned;
  expect_round_trip(pinned, R"({"frozen":)" + frozen + R"(,"report":null,"observed_at_ms":null})");
  pinned.report = tool_evidence::PinnedResourceReport{"cap", "catalog", {}, {}, false, {}, std::nullopt};
  pinned.observed_at_ms = 0u;
  expect_round_trip(pinned, R"({"frozen":)" + frozen +
                                R"(,"report":{"capture_id":"cap","skill_catalog":"catalog","discovered_skills":[],)"
                                R"("input_written_turns":[],"input_written_turns_truncated":false,"mcp_servers":[],)"
                                R"("full_skill_content_loaded":null},"observed_at_ms":0})");
  expect_refusals<tool_evidence::PinnedResourceReport>({
      {R"({"capture_id":"c","skill_catalog":"s","discovered_skills":[],"input_written_turns":[]})",
       "missing field `mcp_servers`"},
      {R"({"capture_id":"c","skill_catalog":"s","discovered_skills":[],"input_written_turns":[],"mcp_servers":[],)"
       R"("full_skill_content_loaded":1})",
       "invalid type: integer `1`, expected a boolean"},
  });
  expect_refusals<tool_evidence::PinnedToolEvidence>({{R"({"report":null})", "missing field `frozen`"}});

  expect_round_trip(tool_evidence::NativeBackgroundEvidence{}, R"({"incomplete":false,"tasks":[]})");
  tool_evidence::NativeBackgroundTask task;
  task.native_task_id = "bg1";
  expect_round_trip(task,
                    R"({"native_task_id":"bg1","status":"unknown","task_type":null,"tool_use_id":null,)"
                    R"("started_at_ms":null,"observed_at_ms":null,"ended_at_ms":null})");
  expect_refusals<tool_evidence::NativeBackgroundTask>({
      {R"({"native_task_id":"b","status":"Running"})",
       "unknown variant `Running`, expected one of `running`, `completed`, `failed`, `stopped`, `unknown`"},
      {R"({"native_task_id":"b","status":"running","started_at_ms":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
  });
  expect_refusals<tool_evidence::NativeBackgroundEvidence>({{R"({"incomplete":false})", "missing field `tasks`"},
                                             {R"({"tasks":[]})", "missing field `incomplete`"}});
}

TEST(AttemptToolEvidenceForm, FourNullsThenWhatIsPresent) {
  expect_round_trip(tool_evidence::AttemptToolEvidence{},
                    R"({"projection":null,"mcp":null,"skills":null,"lab_bridge_first_call":null})");
  tool_evidence::AttemptToolEvidence quota_only;
  quota_only.quota = pricing::NativeQuotaEvidence{};
  expect_round_trip(quota_only, R"({"projection":null,"mcp":null,"skills":null,"lab_bridge_first_call":null,)"
                                R"("quota":{"source":"codex_rate_limits","incomplete":false,"buckets":[]}})");
  expect_reads<tool_evidence::AttemptToolEvidence>({
      {R"({})", tool_evidence::AttemptToolEvidence{}},
      {R"([null,null,null,null])", tool_evidence::AttemptToolEvidence{}},
      {R"({"quota":{"buckets":[],"incomplete":false,"source":"codex_rate_limits"},"pinned":null})", quota_only},
  });
  expect_refusals<tool_evidence::AttemptToolEvidence>({
      {R"([null,null,null])", "invalid length 3, expected struct AttemptToolEvidence with 7 elements"},
      {R"(true)", "invalid type: boolean `true`, expected struct AttemptToolEvidence"},
  });
}

lab_state::AttemptObservation fresh() {
  lab_state::AttemptObservation o;
  o.attempt_id = "att-1";
  o.session_id = "ses-1";
  o.instance_id = "codex-1";
  o.runtime = vocab::AgentRuntime::codex();
  o.runtime_version = "0.9.1";
  o.launch = launch_of("unknown", lab_state::LaunchAttribution::unknown);
  o.observed_at_ms = 1700000000000u;
  return o;
}

const std::string fresh_text =
    R"({"attempt_id":"att-1","session_id":"ses-1","instance_id":"codex-1","runtime":"codex",)"
    R"("runtime_version":"0.9.1","task_id":null,"run_id":null,"resumed":false,)"
    R"("launch":{"source_kind":"unknown","attribution":"unknown",)" + std::string(launch_nulls) +
    R"(},"observed_at_ms":1700000000000,"confirmed":false,"observed_model":null,"observed_effort":null,)"
    R"("observed_provider":null,"confirmed_at_ms":null})";

TEST(AttemptObservationForm, AFreshLaunchWritesNullsAndNoEvidence) {
  expect_round_trip(fresh(), fresh_text);
  lab_state::AttemptObservation full = fresh();
  full.runtime = *vocab::AgentRuntime::parse("my-agent");
  full.task_id = "t";
  full.run_id = "r";
  full.tool_evidence = tool_evidence::AttemptToolEvidence{};
  full.header_capture = lab_state::NativeHeaderObservation{};
  ASSERT_TRUE(lab_state::confirm(full, "gpt", "high", "openai", 5u));
  expect_round_trip(full,
                    R"({"attempt_id":"att-1","session_id":"ses-1","instance_id":"codex-1","runtime":"my-agent",)"
                    R"("runtime_version":"0.9.1","task_id":"t","run_id":"r","resumed":false,)"
                    R"("launch":{"source_kind":"unknown","attribution":"unknown",)" +
                        std::string(launch_nulls) +
                        R"(},"observed_at_ms":1700000000000,"confirmed":true,"observed_model":"gpt",)"
                        R"("observed_effort":"high","observed_provider":"openai","confirmed_at_ms":5,)"
                        R"("tool_evidence":{"projection":null,"mcp":null,"skills":null,"lab_bridge_first_call":null},)"
                        R"("header_capture":{"initial_gaps":[],"gaps":[]}})");
}

TEST(AttemptObservationForm, ReadsAbsentOptionalsAndShortArrays) {
  const std::string launch = R"({"source_kind":"unknown","attribution":"unknown"})";
  const std::string minimal = R"({"attempt_id":"att-1","session_id":"ses-1","instance_id":"codex-1",)"
                              R"("runtime":"codex","runtime_version":"0.9.1","resumed":false,"launch":)" +
                              launch + R"(,"confirmed":false,"observed_at_ms":1700000000000,"tool_evidence":null,)"
                                       R"("header_capture":null,"from_later_version":{"x":[]}})";
  const std::string array15 = R"(["att-1","ses-1","codex-1","codex","0.9.1",null,null,false,)" + launch +
                              R"(,1700000000000,false,null,null,null,null])";
  const std::string array12 = R"(["att-1","ses-1","codex-1","codex","0.9.1",null,null,false,)" + launch +
                              R"(,1700000000000,false,null])";
  for (const std::string& input : {minimal, array15}) {
    const auto got = json::from_text<lab_state::AttemptObservation>(input);
    ASSERT_TRUE(got.has_value()) << input << ": " << got.error().text();
    EXPECT_EQ(*got, fresh());
    EXPECT_EQ(json::to_text(*got), fresh_text);
  }
  for (const auto& [input, message] : std::initializer_list<std::pair<std::string, std::string_view>>{
           {array12, "invalid length 13, expected struct AttemptObservation with 17 elements"},
           {R"({"attempt_id":"a","session_id":"s","instance_id":"i","runtime":"codex","resumed":false})",
            "missing field `runtime_version`"},
           {R"({"attempt_id":"a","runtime":"Codex"})", "invalid agent runtime"},
           {R"({"attempt_id":"a","observed_at_ms":-5})", "invalid value: integer `-5`, expected u64"},
           {R"({"attempt_id":"a","confirmed_at_ms":1.5})", "invalid type: floating point `1.5`, expected u64"},
       }) {
    const auto got = json::from_text<lab_state::AttemptObservation>(input);
    ASSERT_FALSE(got.has_value()) << input;
    EXPECT_EQ(got.error().message, message) << input;
  }
}

TEST(AttemptToolEvidenceViewForm, LaysTheEvidenceAmongTheAttemptsMembers) {
  lab_state::AttemptObservation o = fresh();
  o.resumed = true;
  const auto bare = lab_state::AttemptToolEvidenceView::of(o);
  EXPECT_EQ(json::to_text(bare), R"({"attempt_id":"att-1","session_id":"ses-1","runtime":"codex",)"
                                 R"("runtime_version":"0.9.1","resumed":true,"projection":null,"mcp":null,)"
                                 R"("skills":null,"lab_bridge_first_call":null})");
  EXPECT_EQ(json::dump(json::to_value(bare)),
            R"({"attempt_id":"att-1","lab_bridge_first_call":null,"mcp":null,"projection":null,"resumed":true,)"
            R"("runtime":"codex","runtime_version":"0.9.1","session_id":"ses-1","skills":null})");
  o.tool_evidence = tool_evidence::AttemptToolEvidence{};
  o.tool_evidence->background = tool_evidence::NativeBackgroundEvidence{};
  EXPECT_EQ(json::to_text(lab_state::AttemptToolEvidenceView::of(o)),
            R"({"attempt_id":"att-1","session_id":"ses-1","runtime":"codex","runtime_version":"0.9.1",)"
            R"("resumed":true,"projection":null,"mcp":null,"skills":null,"lab_bridge_first_call":null,)"
            R"("background":{"incomplete":false,"tasks":[]}})");
}

TEST(AttemptObservationConfirmation, KeepsTheFirstAndOnlyCleanValues) {
  lab_state::AttemptObservation o = fresh();
  ASSERT_TRUE(lab_state::confirm(o, "  ", std::string(257, 'm'), "pro\x7fvider", 7u));
  EXPECT_TRUE(o.confirmed);
  EXPECT_EQ(o.confirmed_at_ms, 7u);
  EXPECT_EQ(o.observed_model, std::nullopt);
  EXPECT_EQ(o.observed_effort, std::nullopt);
  EXPECT_EQ(o.observed_provider, std::nullopt);
  EXPECT_FALSE(lab_state::confirm(o, "gpt", "low", "openai", 9u));
  EXPECT_EQ(o.confirmed_at_ms, 7u);
  EXPECT_EQ(o.observed_model, std::nullopt);

  EXPECT_EQ(lab_state::observed_value(std::string(256, 'm')), std::string(256, 'm'));
  EXPECT_EQ(lab_state::observed_value("模型"), "模型");
  EXPECT_EQ(lab_state::observed_value("a\xc2\x85"), std::nullopt);  // U+0085, a C1 control
  EXPECT_EQ(lab_state::observed_value("a\tb"), std::nullopt);
}

TEST(AttemptObservationConfirmation, OnlyCheckedIdsAreStorable) {
  EXPECT_TRUE(fresh().storable());
  for (const std::string& bad : {std::string(), std::string(" "), std::string("a\nb"), std::string(513, 'a')}) {
    lab_state::AttemptObservation o = fresh();
    o.session_id = bad;
    EXPECT_FALSE(o.storable()) << bad.size();
  }
  lab_state::AttemptObservation spaced = fresh();
  spaced.instance_id = "codex 1";  // inner spaces are allowed in checked text
  EXPECT_TRUE(spaced.storable());
}

}  // namespace
}  // namespace korvelin::collab
