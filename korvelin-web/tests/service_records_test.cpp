#include "korvelin-web/service/records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace korvelin::web;
using namespace korvelin::web::service;
using korvelin::web::service::records::finish_request_from_body;
using korvelin::web::service::records::retry_request_from_body;
using korvelin::web::service::records::shutdown_record_from_text;
using korvelin::web::service::records::shutdown_record_to_text;
using korvelin::web::service::records::shutdown_request_from_body;

constexpr std::string_view kFullRecord =
    R"({"service_id":"service-1","command_id":"cmd-1","requested_at_ms":1700000000000,"completed_at_ms":null,)"
    R"("attempts":1,"acknowledge_unconfirmed":false,"projects":[{"project_id":"p","conversation_id":"default",)"
    R"("conversation_name":"","paused":false,"closure":"pending","error_code":null,)"
    R"("result_reconciliation_required":false,"readiness_closed":true}],"native_helpers_closed":true})";

TEST(ServiceRecords, ShutdownRecordRoundTripsByteForByte) {
  auto record = shutdown_record_from_text(kFullRecord);
  ASSERT_TRUE(record) << record.error().text();
  EXPECT_EQ(shutdown_record_to_text(*record), kFullRecord);
}

// Readings with defaults: each text reads, and is written back in full.
TEST(ServiceRecords, ShutdownRecordDefaults) {
  struct Case {
    std::string_view text;
    std::string_view written;
  };
  const Case cases[] = {
      // the six required members only
      {R"({"projects":[],"acknowledge_unconfirmed":true,"attempts":2,"requested_at_ms":5,"command_id":"c","service_id":"s"})",
       R"({"service_id":"s","command_id":"c","requested_at_ms":5,"completed_at_ms":null,"attempts":2,"acknowledge_unconfirmed":true,"projects":[],"native_helpers_closed":false})"},
      // seven-element array form
      {R"(["s","c",5,7,1,false,[]])",
       R"({"service_id":"s","command_id":"c","requested_at_ms":5,"completed_at_ms":7,"attempts":1,"acknowledge_unconfirmed":false,"projects":[],"native_helpers_closed":false})"},
      // a closure of only its three required members; unknown members skipped with any value
      {R"({"service_id":"s","command_id":"c","requested_at_ms":5,"attempts":1,"acknowledge_unconfirmed":false,"x":{"a":[1,{}]},)"
       R"("projects":[{"closure":"confirmed","paused":true,"project_id":"p","later":[null]}]})",
       R"({"service_id":"s","command_id":"c","requested_at_ms":5,"completed_at_ms":null,"attempts":1,"acknowledge_unconfirmed":false,)"
       R"("projects":[{"project_id":"p","conversation_id":"default","conversation_name":"","paused":true,"closure":"confirmed",)"
       R"("error_code":null,"result_reconciliation_required":false,"readiness_closed":true}],"native_helpers_closed":false})"},
      // a closure as a six-element array
      {R"(["s","c",5,null,1,false,[["p","conv","Name",true,"unconfirmed","pause_not_persisted"]],true])",
       R"({"service_id":"s","command_id":"c","requested_at_ms":5,"completed_at_ms":null,"attempts":1,"acknowledge_unconfirmed":false,)"
       R"("projects":[{"project_id":"p","conversation_id":"conv","conversation_name":"Name","paused":true,"closure":"unconfirmed",)"
       R"("error_code":"pause_not_persisted","result_reconciliation_required":false,"readiness_closed":true}],"native_helpers_closed":true})"},
  };
  for (const Case& c : cases) {
    auto record = shutdown_record_from_text(c.text);
    ASSERT_TRUE(record) << c.text << ": " << record.error().text();
    EXPECT_EQ(shutdown_record_to_text(*record), c.written) << c.text;
  }
}

TEST(ServiceRecords, ShutdownRecordRefusals) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  const Case cases[] = {
      {R"({"service_id":"s","command_id":"c","requested_at_ms":5,"attempts":4294967296,"acknowledge_unconfirmed":false,"projects":[]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 76"},
      {R"({"service_id":"s","service_id":"s"})", "duplicate field `service_id` at line 1 column 30"},
      {R"({"service_id":"s","command_id":"c","requested_at_ms":5,"attempts":1,"projects":[]})",
       "missing field `acknowledge_unconfirmed` at line 1 column 82"},
      {R"(["s","c",5,null,1,false])", "invalid length 6, expected struct ShutdownRecord with 8 elements at line 1 column 24"},
      {R"(["s","c",5,null,1,false,[],true,1])", "trailing characters at line 1 column 32"},
      {R"("s")", "invalid type: string \"s\", expected struct ShutdownRecord at line 1 column 3"},
      {R"(["s","c",5,null,1,false,[["p","d","n",true,"pending"]]])",
       "invalid length 5, expected struct ProjectClosure with 8 elements at line 1 column 53"},
  };
  for (const Case& c : cases) {
    auto record = shutdown_record_from_text(c.text);
    ASSERT_FALSE(record) << c.text;
    EXPECT_EQ(record.error().text(), c.message) << c.text;
  }
}

TEST(ServiceRecords, RequestBodies) {
  struct Case {
    std::string_view body;
    bool ok;
  };
  const Case shutdown_cases[] = {
      {R"({"project_ids":["b","a"],"expected_version":"3","service_id":"s","command_id":"c"})", true},
      {R"(["c","s","3",["a"]])", true},
      {R"({"command_id":"c","service_id":"s","expected_version":"03","project_ids":[]})", true},  // the procedure refuses it
      {R"({"command_id":"c","service_id":"s","expected_version":"3","project_ids":[],"extra":1})", false},
      {R"({"command_id":"c","service_id":"s","expected_version":3,"project_ids":[]})", false},
      {R"({"command_id":null,"service_id":"s","expected_version":"3","project_ids":[]})", false},
      {R"({"command_id":"c","service_id":"s","expected_version":"3"})", false},
      {R"(["c","s","3"])", false},
      {R"(["c","s","3",[],1])", false},
      {R"({"command_id":"c","service_id":"s","expected_version":"3","project_ids":[]} x)", false},
      {"", false},
  };
  for (const Case& c : shutdown_cases) {
    EXPECT_EQ(shutdown_request_from_body(c.body).has_value(), c.ok) << c.body;
  }
  auto read = shutdown_request_from_body(shutdown_cases[0].body);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (ShutdownRequest{"c", "s", "3", {"b", "a"}}));

  const Case finish_cases[] = {
      {R"({"service_id":"s","acknowledge_unconfirmed":false})", true},
      {R"(["s",true])", true},
      {R"({"service_id":"s"})", false},
      {R"({"service_id":"s","acknowledge_unconfirmed":"true"})", false},
      {R"({"service_id":"s","acknowledge_unconfirmed":null})", false},
  };
  for (const Case& c : finish_cases) {
    EXPECT_EQ(finish_request_from_body(c.body).has_value(), c.ok) << c.body;
  }
  const Case retry_cases[] = {
      {R"({"service_id":"s"})", true},
      {R"(["s"])", true},
      {R"({})", false},
      {R"({"service_id":"s","command_id":"c"})", false},
  };
  for (const Case& c : retry_cases) {
    EXPECT_EQ(retry_request_from_body(c.body).has_value(), c.ok) << c.body;
  }
}

TEST(ServiceRecords, StatusIsWrittenWithEveryMemberInOrder) {
  ServiceStatus status;
  status.service_id = "service-1";
  status.project_id = "proj";
  status.workspace = "/home/u/ws";
  EXPECT_EQ(records::status_to_text(status).value(),
            R"({"service_id":"service-1","project_id":"proj","workspace":"/home/u/ws","version":"0","phase":"running",)"
            R"("descendant_binding":{"status":"not_requested","code":null},"projects":[],"shutdown":null,)"
            R"("last_shutdown":null,"native_capture_active":0,"native_closure_pending":0,"service_checks_active":0})");

  ScopeEntry entry;
  entry.project_id = "p";
  entry.conversation_id = "c";
  entry.conversation_name = "对话";
  entry.name = "ws";
  entry.workspace = "/w";
  entry.control = "paused";
  entry.pending_tasks = 3;
  entry.recovery_required = true;
  status.projects.push_back(entry);
  status.phase = ServicePhase::NeedsAttention;
  status.descendant_binding = {"unavailable", "job_assign_failed"};
  const auto text = records::status_to_text(status).value();
  EXPECT_NE(text.find(R"("phase":"needs_attention","descendant_binding":{"status":"unavailable","code":"job_assign_failed"})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("projects":[{"project_id":"p","conversation_id":"c","conversation_name":"对话","name":"ws",)"
                      R"("workspace":"/w","control":"paused","active_turns":0,"pending_inputs":0,"retired_inputs":0,)"
                      R"("pending_tasks":3,"pending_questions":0,"pending_approvals":0,"readiness_active":0,)"
                      R"("readiness_closing":0,"recovery_required":true}])"),
            std::string::npos)
      << text;

  status.projects[0].workspace = std::string("/w/\xff");
  EXPECT_EQ(records::status_to_text(status).error(), "path contains invalid UTF-8 characters");
}

TEST(ServiceRecords, PhaseNames) {
  EXPECT_EQ(phase_name(ServicePhase::Running), "running");
  EXPECT_EQ(phase_name(ServicePhase::Stopping), "stopping");
  EXPECT_EQ(phase_name(ServicePhase::ReadyToExit), "ready_to_exit");
  EXPECT_EQ(phase_name(ServicePhase::NeedsAttention), "needs_attention");
  EXPECT_EQ(phase_name(ServicePhase::Exiting), "exiting");
}

TEST(ServiceRecords, AllClosuresClean) {
  auto clean = [] {
    ProjectClosure c;
    c.project_id = "p";
    c.paused = true;
    c.closure = "confirmed";
    return c;
  };
  EXPECT_TRUE(all_closures_clean({}));
  EXPECT_TRUE(all_closures_clean({clean()}));
  auto with_code = clean();
  with_code.error_code = "readiness_shutdown_unconfirmed";
  EXPECT_TRUE(all_closures_clean({with_code})) << "the error code plays no part";
  auto open_probe = clean();
  open_probe.readiness_closed = false;
  EXPECT_FALSE(all_closures_clean({clean(), open_probe}));
  auto unpaused = clean();
  unpaused.paused = false;
  EXPECT_FALSE(all_closures_clean({unpaused}));
  auto pending = clean();
  pending.closure = "pending";
  EXPECT_FALSE(all_closures_clean({pending}));
}

}  // namespace
