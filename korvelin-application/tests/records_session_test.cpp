#include "korvelin-application/session.hpp"

#include "korvelin-support/json/testing.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {
namespace app = korvelin::application;
namespace json = korvelin::json;
namespace jt = korvelin::json::testing;
using app::ApplicationError;
using app::ResumeVerification;
using app::SessionAttempt;
using app::SessionIdentity;
using app::SessionIntent;
using app::SessionRecord;
using app::SessionRunBinding;
using app::SessionState;
using Creation = app::session_attempt_kind::Creation;
using Resume = app::session_attempt_kind::Resume;

const SessionIntent kIntent{"p1", "codex-1", "codex", "0.9.1", "/state/instances/codex-1", "attempt-1", std::nullopt};

SessionRecord prepared() {
  return SessionRecord{"session-1", 1, kIntent, std::nullopt,
                       {SessionAttempt{"attempt-1", Creation{}, "0.9.1", SessionState::Planned, std::nullopt,
                                       std::nullopt}},
                       {}};
}

SessionIdentity identity_of(const SessionRecord& record, std::string native = "native-1") {
  return SessionIdentity{record.intent.project,           record.session_id, record.intent.instance,
                         record.intent.runtime,           record.intent.private_state_dir, std::move(native)};
}

// Created, closed, verified and resumed once: the resume is Active.
SessionRecord resumed() {
  SessionRecord record = prepared();
  record.version = 6;
  record.native_session_id = "native-1";
  record.attempts[0].state = SessionState::Closed;
  record.attempts[0].closure_evidence = "closed cleanly";
  record.verifications.push_back(
      ResumeVerification{"verification-1", "attempt-1", identity_of(record), "unchanged profile", "attempt-2"});
  record.attempts.push_back(
      SessionAttempt{"attempt-2", Resume{"verification-1"}, "0.9.2", SessionState::Active, std::nullopt, std::nullopt});
  return record;
}

constexpr std::string_view kPreparedText =
    R"({"session_id":"session-1","version":1,"intent":{"project":"p1","instance":"codex-1","runtime":"codex",)"
    R"("runtime_version":"0.9.1","private_state_dir":"/state/instances/codex-1","creation_attempt":"attempt-1",)"
    R"("run_binding":null},"native_session_id":null,"attempts":[{"id":"attempt-1","kind":"Creation",)"
    R"("runtime_version":"0.9.1","state":"Planned","closure_evidence":null,"run_binding":null}],"verifications":[]})";

TEST(SessionRecordForm, WritesEveryMemberAndReadsBack) {
  jt::expect_round_trip(prepared(), kPreparedText);
  EXPECT_EQ(prepared().write_json().value(), kPreparedText);

  SessionRecord bound = resumed();
  bound.attempts[1].run_binding = SessionRunBinding{"t1", "r1", 2};
  jt::expect_round_trip(
      bound,
      R"({"session_id":"session-1","version":6,"intent":{"project":"p1","instance":"codex-1","runtime":"codex",)"
      R"("runtime_version":"0.9.1","private_state_dir":"/state/instances/codex-1","creation_attempt":"attempt-1",)"
      R"("run_binding":null},"native_session_id":"native-1","attempts":[{"id":"attempt-1","kind":"Creation",)"
      R"("runtime_version":"0.9.1","state":"Closed","closure_evidence":"closed cleanly","run_binding":null},)"
      R"({"id":"attempt-2","kind":{"Resume":{"verification_id":"verification-1"}},"runtime_version":"0.9.2",)"
      R"("state":"Active","closure_evidence":null,"run_binding":{"task":"t1","run":"r1","revision":2}}],)"
      R"("verifications":[{"id":"verification-1","after_attempt":"attempt-1","identity":{"project":"p1",)"
      R"("session":"session-1","instance":"codex-1","runtime":"codex","private_state_dir":"/state/instances/codex-1",)"
      R"("native_session_id":"native-1"},"evidence":"unchanged profile","used_by":"attempt-2"}]})");
}

TEST(SessionAttemptForm, ReadsLenientShapes) {
  const SessionAttempt creation{"a", Creation{}, "v", SessionState::Starting, std::nullopt, std::nullopt};
  jt::expect_reads<SessionAttempt>({
      {R"({"id":"a","kind":"Creation","runtime_version":"v","state":"Starting"})", creation},  // optional members missing
      {R"({"id":"a","kind":{"Creation":null},"runtime_version":"v","state":{"Starting":null},"used_by":"x"})",
       creation},  // an unknown member is skipped
      {R"(["a","Creation","v","Starting",null,null])", creation},
      {R"({"id":"a","kind":{"Resume":["ver-1"]},"runtime_version":"v","state":"Closed","closure_evidence":"e"})",
       SessionAttempt{"a", Resume{"ver-1"}, "v", SessionState::Closed, "e", std::nullopt}},
  });
}

TEST(SessionAttemptForm, RefusesWithTheRecordsWords) {
  jt::expect_refusals<SessionAttempt>({
      {R"({"id":"a","kind":"Resume","runtime_version":"v","state":"Active"})",
       "invalid type: unit variant, expected struct variant"},
      {R"({"id":"a","kind":{"Resume":{}},"runtime_version":"v","state":"Active"})", "missing field `verification_id`"},
      {R"({"id":"a","kind":"Creation","runtime_version":"v"})", "missing field `state`"},
      {R"({"id":"a","kind":"Creation","runtime_version":"v","state":"Open"})",
       "unknown variant `Open`, expected one of `Planned`, `Starting`, `Active`, `Reconcile`, `Closed`"},
      {R"({"id":"a","kind":{"Resume":[]},"runtime_version":"v","state":"Active"})",
       "invalid length 0, expected struct variant SessionAttemptKind::Resume with 1 element"},
      {R"(["a","Creation","v","Starting",null])", "invalid length 5, expected struct SessionAttempt with 6 elements"},
  });
  jt::expect_refusals<SessionIdentity>({
      {R"(["p","s","i","r","/d"])", "invalid length 5, expected struct SessionIdentity with 6 elements"},
      {R"({"project":"p","session":"s","instance":"i","runtime":"r","private_state_dir":7,"native_session_id":"n"})",
       "invalid type: integer `7`, expected path string"},
  });
  jt::expect_refusals<SessionIdentity>({{R"(["p","s","i","r","/d","n","x"])", "trailing characters"}}, jt::text_only);
  jt::expect_reads<SessionIdentity>({{R"(["p","s","i","r","/d","n"])", SessionIdentity{"p", "s", "i", "r", "/d", "n"}}});
}

TEST(SessionRecordWrite, RefusesAPathThatIsNotUtf8) {
  SessionRecord record = prepared();
  record.intent.private_state_dir = "/state/\xff";
  EXPECT_EQ(record.write_json().error(), ApplicationError::InvalidInput);
}

TEST(SessionDecodeRecord, HoldsEveryInvariant) {
  struct Row {
    const char* name;
    std::function<SessionRecord()> make;
    bool accepted;
  };
  const Row rows[] = {
      {"prepared", prepared, true},
      {"resumed", resumed, true},
      {"only attempt Starting with a native id",
       [] {
         auto r = prepared();
         r.attempts[0].state = SessionState::Starting;
         r.native_session_id = "native-1";
         return r;
       },
       false},
      {"only attempt Starting without a native id",
       [] {
         auto r = prepared();
         r.attempts[0].state = SessionState::Starting;
         return r;
       },
       true},
      {"Active without a native id",
       [] {
         auto r = prepared();
         r.attempts[0].state = SessionState::Active;
         return r;
       },
       false},
      {"Closed last attempt without evidence",
       [] {
         auto r = prepared();
         r.attempts[0].state = SessionState::Closed;
         return r;
       },
       false},
      {"Reconcile last attempt with evidence",
       [] {
         auto r = prepared();
         r.attempts[0].state = SessionState::Reconcile;
         r.attempts[0].closure_evidence = "x";
         return r;
       },
       false},
      {"earlier attempt in Reconcile",
       [] {
         auto r = resumed();
         r.attempts[0].state = SessionState::Reconcile;
         r.attempts[0].closure_evidence.reset();
         return r;
       },
       false},
      {"retried creation after a closed creation",
       [] {
         auto r = prepared();
         r.attempts[0].state = SessionState::Closed;
         r.attempts[0].closure_evidence = "failed";
         r.attempts.push_back(SessionAttempt{"attempt-2", Creation{}, "0.9.1", SessionState::Starting, {}, {}});
         return r;
       },
       true},
      {"retried creation after a resume",
       [] {
         auto r = resumed();
         r.attempts[1].state = SessionState::Closed;
         r.attempts[1].closure_evidence = "done";
         r.attempts.push_back(SessionAttempt{"attempt-3", Creation{}, "0.9.1", SessionState::Closed, "x", {}});
         return r;
       },
       false},
      {"retried creation with a run binding on the intent",
       [] {
         auto r = prepared();
         r.intent.run_binding = SessionRunBinding{"t1", "r1", 1};
         r.attempts[0].run_binding = r.intent.run_binding;
         r.attempts[0].state = SessionState::Closed;
         r.attempts[0].closure_evidence = "failed";
         r.attempts.push_back(SessionAttempt{"attempt-2", Creation{}, "0.9.1", SessionState::Starting, {}, {}});
         return r;
       },
       false},
      {"retried creation in Planned",
       [] {
         auto r = prepared();
         r.attempts[0].state = SessionState::Closed;
         r.attempts[0].closure_evidence = "failed";
         r.attempts.push_back(SessionAttempt{"attempt-2", Creation{}, "0.9.1", SessionState::Planned, {}, {}});
         return r;
       },
       false},
      {"resume whose verification names another earlier attempt",
       [] {
         auto r = resumed();
         r.verifications[0].after_attempt = "attempt-2";
         return r;
       },
       false},
      {"verification used by another attempt",
       [] {
         auto r = resumed();
         r.verifications[0].used_by = "attempt-1";
         return r;
       },
       false},
      {"verifications without a native id",
       [] {
         auto r = prepared();
         r.attempts[0].state = SessionState::Closed;
         r.attempts[0].closure_evidence = "x";
         r.verifications.push_back(ResumeVerification{"verification-1", "attempt-1", identity_of(r), "e", {}});
         return r;
       },
       false},
      {"verification of another native session",
       [] {
         auto r = resumed();
         r.verifications[0].identity.native_session_id = "native-2";
         return r;
       },
       false},
      {"two attempts with one id",
       [] {
         auto r = resumed();
         r.attempts[1].id = "attempt-1";
         r.verifications[0].used_by = "attempt-1";
         return r;
       },
       false},
      {"two verifications with one id",
       [] {
         auto r = resumed();
         r.verifications.push_back(r.verifications[0]);
         r.verifications[1].used_by.reset();
         return r;
       },
       false},
      {"first attempt is not the intent's",
       [] {
         auto r = prepared();
         r.attempts[0].runtime_version = "1.0";
         return r;
       },
       false},
      {"no attempts",
       [] {
         auto r = prepared();
         r.attempts.clear();
         return r;
       },
       false},
      {"relative state directory",
       [] {
         auto r = prepared();
         r.intent.private_state_dir = "state/x";
         return r;
       },
       false},
  };
  for (const Row& row : rows) {
    const SessionRecord record = row.make();
    const auto result = app::session::decode_record(record, "p1", "session-1", record.version);
    EXPECT_EQ(result.has_value(), row.accepted) << row.name;
    if (!row.accepted && !result) {
      EXPECT_EQ(result.error(), ApplicationError::CorruptStore) << row.name;
    }
  }
}

TEST(SessionDecodeRecord, BelongsToItsRowAndProject) {
  const SessionRecord record = resumed();
  EXPECT_TRUE(app::session::decode_record(record, "p1", "session-1", 6));
  EXPECT_EQ(app::session::decode_record(record, "p1", "session-1", 5).error(), ApplicationError::CorruptStore);
  EXPECT_EQ(app::session::decode_record(record, "p2", "session-1", 6).error(), ApplicationError::CorruptStore);
  EXPECT_EQ(app::session::decode_record(record, "p1", "session-2", 6).error(), ApplicationError::CorruptStore);
  SessionRecord zero = prepared();
  zero.version = 0;
  EXPECT_EQ(app::session::decode_record(zero, "p1", "session-1", 0).error(), ApplicationError::CorruptStore);
}

TEST(SessionIntentValidate, ChecksIdsTextsBindingAndPath) {
  const auto with = [](std::function<void(SessionIntent&)> change) {
    SessionIntent intent = kIntent;
    change(intent);
    return intent.validate();
  };
  EXPECT_TRUE(kIntent.validate());
  EXPECT_TRUE(with([](auto& i) { i.private_state_dir = "/state//x/./y"; }));  // inner "." and doubled "/" pass
  EXPECT_TRUE(with([](auto& i) { i.runtime_version = "unprobed 2"; }));
  for (const auto& change : std::vector<std::function<void(SessionIntent&)>>{
           [](auto& i) { i.private_state_dir = "state/x"; },
           [](auto& i) { i.private_state_dir = "/state/../x"; },
           [](auto& i) { i.private_state_dir = "/state/\xff"; },
           [](auto& i) { i.instance = "codex 1"; },
           [](auto& i) { i.creation_attempt = ""; },
           [](auto& i) { i.runtime_version = "  "; },
           [](auto& i) { i.runtime_version = "1\n2"; },
           [](auto& i) { i.run_binding = SessionRunBinding{"t", "r", 0}; },
       }) {
    EXPECT_EQ(with(change).error(), ApplicationError::InvalidInput);
  }
}

TEST(SessionIdentityCheck, RefusesInStepOrder) {
  const SessionRecord record = resumed();
  const auto check = [&](std::function<void(SessionIdentity&)> change) {
    SessionIdentity identity = identity_of(record);
    change(identity);
    return identity.check_against(record);
  };
  EXPECT_TRUE(check([](auto&) {}));
  EXPECT_TRUE(check([](auto& i) { i.private_state_dir = "/state//instances/codex-1/"; }));
  EXPECT_EQ(check([](auto& i) { i.private_state_dir = "/state/instances/codex-2"; }).error(),
            ApplicationError::BindingMismatch);
  EXPECT_EQ(check([](auto& i) { i.private_state_dir = "/state/Instances/codex-1"; }).error(),
            ApplicationError::BindingMismatch);
  EXPECT_EQ(check([](auto& i) {
              i.native_session_id = "has space";
              i.project = "p2";
            }).error(),
            ApplicationError::InvalidInput);
  EXPECT_EQ(check([](auto& i) {
              i.project = "p2";
              i.session = "session-2";
            }).error(),
            ApplicationError::ProjectMismatch);
  EXPECT_EQ(check([](auto& i) { i.runtime = "claude"; }).error(), ApplicationError::BindingMismatch);
  EXPECT_EQ(check([](auto& i) { i.native_session_id = "native-2"; }).error(), ApplicationError::BindingMismatch);
  // Before a confirmation any native id matches.
  EXPECT_TRUE(identity_of(prepared(), "native-9").check_against(prepared()));
}

TEST(SessionRecordIdentity, IsTheConfirmedOne) {
  EXPECT_EQ(prepared().identity(), std::nullopt);
  EXPECT_EQ(resumed().identity(), identity_of(resumed()));
}

}  // namespace
