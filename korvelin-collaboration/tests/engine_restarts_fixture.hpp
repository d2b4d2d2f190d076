#pragma once
// Restarts on an engine opened over real stores with the fake agent host:
// close and resume operations that act on the live-session table as the
// session operations would, a running coordinator, and a restart marker
// with a request for it.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvelin-collaboration/engine/lifecycle/launch.hpp"
#include "korvelin-collaboration/engine/session_records.hpp"
#include "korvelin-collaboration/tests/engine_lifecycle_fixture.hpp"
#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::testing {

using lab_state::RestartState;
using lab_state::RestartWhen;

constexpr std::string_view kRestartId = "restart-1";
constexpr std::uint64_t kRevision = 5;

// The close and resume of native sessions as the session operations would
// do them: a close ends the process (its attempt closed in the task store,
// its admission slot given back); a resume runs the session under a new
// attempt. Each can be scripted to wait or fail.
class RestartServices : public ScriptedServices {
 public:
  bool close_waits = false;
  std::optional<Kind> close_error;
  std::optional<Kind> resume_error;
  bool resumed_native_started = false;
  std::optional<std::string> resumed_model;  // the resumed session's run configuration model
  std::vector<std::string> restart_calls;

  std::expected<bool, Kind> close_owned_session(engine::Engine& engine, std::string_view key) override {
    restart_calls.push_back("close " + std::string(key));
    if (close_error) return std::unexpected(*close_error);
    engine::LiveSession& session = engine.live_sessions.at(std::string(key));
    session.ending = true;
    if (close_waits) {
      session.close_started_at = engine::monotonic_now(engine);
      return true;
    }
    const auto closed = engine::write_session_record(
        engine, session.attempt_id + "-closed", key,
        application::session_command::CloseAttempt{session.attempt_id, "closed for a restart"}, false);
    if (!closed) return std::unexpected(closed.error());
    session.process_closed = true;
    session.admission_ticket.reset();
    return false;
  }
  engine::Status resume_native_session(engine::Engine& engine, std::string_view key, bool restricted) override {
    restart_calls.push_back("resume " + std::string(key) + (restricted ? " restricted" : ""));
    if (resume_error) return std::unexpected(*resume_error);
    engine::LiveSession& session = engine.live_sessions.at(std::string(key));
    session.attempt_id = "attempt-resumed";
    session.process_closed = false;
    session.ending = false;
    session.close_started_at.reset();
    session.native_started = resumed_native_started;
    session.run_configuration.instance.model = resumed_model;
    return {};
  }
};

class RestartsFixture : public LifecycleFixture {
 public:
  void opened_hook() override {
    services_ = std::make_shared<RestartServices>();
    e().services = services_;
  }
  RestartServices& restarts() { return *services_; }

  // The coordinator launched and running; with `identified` its native
  // session "native-1" is confirmed (it held a conversation).
  void run_coordinator(bool identified) {
    seed_coordinator();
    auto launched = engine::lifecycle::launch_coordinator(e(), std::nullopt, false);
    ASSERT_TRUE(launched.has_value()) << launched.error().code();
    sid_ = *launched;
    attempt_ = host().open_requests.back().attempt_id;
    if (!identified) return;
    ASSERT_TRUE(confirm_created(sid_, attempt_));
    e().live_sessions.at(sid_).native_started = true;
    e().live_sessions.at(sid_).native_confirmed = true;
  }

  // The marker of the running session and a request for it.
  void seed_request(RestartState state, RestartWhen when = RestartWhen::Now,
                    std::optional<std::string> new_attempt = std::nullopt) {
    seed([&](lab_state::LabState& s) {
      lab_state::RestartMarker marker;
      marker.instance_id = std::string(kCoordinator);
      marker.revision = kRevision;
      marker.categories = {"model"};
      marker.instance_change = true;
      marker.targets = {{sid_, attempt_, lab_state::MessageRole::coordinator}};
      s.restart_markers.insert_or_assign(marker.instance_id, marker);
      lab_state::RestartRequest request;
      request.command_id = std::string(kRestartId);
      request.instance_id = std::string(kCoordinator);
      request.when = when;
      request.target_revision = kRevision;
      request.instance_version = 1;
      request.state = state;
      request.session_id = sid_;
      request.old_attempt_id = attempt_;
      request.new_attempt_id = std::move(new_attempt);
      s.restarts.insert_or_assign(request.instance_id, request);
    });
  }
  lab_state::RestartRequest request() { return state().restarts.at(std::string(kCoordinator)); }
  engine::LiveSession& session() { return e().live_sessions.at(sid_); }
  void insert_active_turn() {
    lab_state::ChatTurn turn;
    turn.id = "turn-1";
    turn.instance_id = std::string(kCoordinator);
    turn.session_id = sid_;
    turn.attempt_id = attempt_;
    turn.state = lab_state::ChatTurnState::running;
    ASSERT_TRUE(e().collab->connection.execute("INSERT INTO turns(id,session,active,record,ord) VALUES(?1,?2,1,?3,1)",
                                               turn.id, turn.session_id, json::to_text(turn)));
  }

  std::string sid_;
  std::string attempt_;

 private:
  std::shared_ptr<RestartServices> services_;
};

}  // namespace korvelin::collab::testing
