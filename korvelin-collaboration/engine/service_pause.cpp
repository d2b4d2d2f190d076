#include "korvelin-collaboration/engine/service_pause.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "korvelin-application/sqlite/sessions.hpp"
#include "korvelin-collaboration/commands/engine_commands.hpp"
#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-collaboration/store/turns.hpp"
#include "korvelin-support/result.hpp"
#include "korvelin-vocab/application_error.hpp"

namespace korvelin::collab::engine {

namespace {

namespace app_sqlite = application::sqlite;

constexpr std::chrono::milliseconds kRound{50};
constexpr std::uint16_t kRecordPage = 256;

// The first failure of a sequence of steps that all run.
class FirstFailure {
 public:
  void note(const Status& status) {
    if (!status && !first_) first_ = status.error();
  }
  bool failed() const { return first_.has_value(); }
  Status result() const {
    if (first_) return std::unexpected(*first_);
    return {};
  }

 private:
  std::optional<Kind> first_;
};

template <class T>
std::expected<T, Kind> from_task(app_sqlite::Result<T>&& result) {
  if (!result) return std::unexpected(vocab::error_kind_from_task_error(result.error()));
  return std::move(*result);
}

bool open_attempt(const application::SessionAttempt& attempt) {
  using application::SessionState;
  return attempt.state == SessionState::Starting || attempt.state == SessionState::Active ||
         attempt.state == SessionState::Reconcile;
}

// Closes every live session, trying again every round those whose close is
// still under way; the close seam's own deadline ends a close that never
// finishes. A failing close drops its session from the rounds.
void close_live_sessions(Engine& engine, FirstFailure& first) {
  std::vector<std::string> round;
  for (const auto& [id, session] : engine.live_sessions) round.push_back(id);
  while (!round.empty()) {
    std::vector<std::string> next;
    for (const std::string& id : round) {
      auto closing = engine.services->close_owned_session(engine, id);
      if (!closing) {
        first.note(std::unexpected(closing.error()));
      } else if (*closing) {
        next.push_back(id);
      }
    }
    if (!next.empty()) std::this_thread::sleep_for(kRound);
    round = std::move(next);
  }
}

// Lets the stall check end start-ups that failed or stalled, each round,
// until none is left or the start-up wait has passed; a start-up left then
// could not be confirmed closed.
void wait_for_startups(Engine& engine, FirstFailure& first) {
  const std::uint64_t began = engine.clock->monotonic_ms();
  const auto wait = static_cast<std::uint64_t>(std::max<std::int64_t>(engine.session_close_timeout.count(), 0));
  while (!engine.unconfirmed_closures.empty() && engine.clock->monotonic_ms() - began < wait) {
    if (auto failed = engine.services->fail_stalled_startup(engine); !failed) {
      first.note(failed);
      break;
    }
    if (!engine.unconfirmed_closures.empty()) std::this_thread::sleep_for(kRound);
  }
  if (!engine.unconfirmed_closures.empty()) first.note(std::unexpected(Kind(Kind::StartupClosureUnconfirmed)));
}

// Whether the latest attempt of some session record is open, paging
// through all records in id order.
std::expected<bool, Kind> any_record_open(Engine& engine) {
  std::optional<std::string> after;
  do {
    KV_TRY(auto page, from_task(app_sqlite::page_session_records(engine.task_app->store, after, kRecordPage)));
    for (const application::SessionRecord& record : page.items) {
      if (!record.attempts.empty() && open_attempt(record.attempts.back())) return true;
    }
    after = std::move(page.next_cursor);
  } while (after);
  return false;
}

}  // namespace

Status record_service_pause(Engine& engine) {
  engine.stopping = true;
  if (engine.closed || !engine.collab) return std::unexpected(Kind::NotFound);
  KV_TRY(const auto state, store::load_lab_state(*engine.collab));
  if (state->control == lab_state::ControlState::Paused) return {};
  KV_TRY_VOID(commands::pause_for_shutdown(*engine.collab));
  return {};
}

Status pause_for_service(Engine& engine) {
  FirstFailure first;
  first.note(record_service_pause(engine));
  // A closed engine has no sessions, start-ups or stores left to settle.
  if (engine.closed) return first.result();
  close_live_sessions(engine, first);
  wait_for_startups(engine, first);
  // Both settlements always run; the first of them that fails is answered
  // when nothing before failed.
  const Status inbox = engine.services->apply_inbox_facts(engine);
  const Status feedback = engine.services->deliver_feedback_messages(engine);
  first.note(inbox);
  first.note(feedback);
  return first.result();
}

std::expected<bool, Kind> service_pause_status(Engine& engine) {
  if (engine.closed || !engine.collab || !engine.task_app) return std::unexpected(Kind::NotFound);
  KV_TRY(const std::vector<lab_state::ChatTurn> turns, store::active_turns(*engine.collab));
  for (const lab_state::ChatTurn& turn : turns) {
    KV_TRY(const auto record, from_task(app_sqlite::read_session_record(engine.task_app->store.connection,
                                                                        engine.project_id(), turn.session_id)));
    if (!record) return std::unexpected(Kind::NotFound);
    const auto attempt = std::ranges::find(record->attempts, turn.attempt_id, &application::SessionAttempt::id);
    if (attempt == record->attempts.end()) return std::unexpected(Kind::CorruptStore);
    if (open_attempt(*attempt)) return true;
  }
  return any_record_open(engine);
}

}  // namespace korvelin::collab::engine
