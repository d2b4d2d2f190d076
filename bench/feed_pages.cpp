// Feed pages on a real collaboration.sqlite in a temporary directory, for
// conversations of growing size: each exchange is a user message, the
// coordinator turn that answered it and an executor turn of one of 50 runs
// with an activity. A page's cost should follow its limit (each table read
// stops at limit + 1 rows, history reaches back 20 turns at most), not the
// conversation's length.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "bench/temp_directory.hpp"
#include "korvelin-collaboration/lab_state/activity_record.hpp"
#include "korvelin-collaboration/store/activity_store.hpp"
#include "korvelin-collaboration/lab_state/chat_records.hpp"
#include "korvelin-collaboration/store/feed_pages.hpp"
#include "korvelin-support/json/record.hpp"

namespace {

namespace store = korvelin::collab::store;
namespace collab = korvelin::collab;
namespace json = korvelin::json;

using korvelin::bench::TempDirectory;

struct Conversation {
  std::unique_ptr<TempDirectory> dir;
  store::CollaborationStore store;
  std::int64_t rev = 0;
};

void must(bool ok) {
  if (!ok) std::abort();
}

// Rows written straight into the tables, numbered as the store's writers
// number them, in one transaction; the counters end at the last values.
void fill(store::CollaborationStore& s, std::int64_t exchanges) {
  auto transaction = s.connection.begin_immediate();
  must(transaction.has_value());
  std::int64_t next = 0;
  for (std::int64_t i = 0; i < exchanges; ++i) {
    const std::string n = std::to_string(i);
    collab::lab_state::ChatMessage message;
    message.id = "m" + n;
    message.text = "question " + n;
    ++next;
    must(s.connection
             .execute("INSERT INTO messages(seq,id,delivery,record,rev) VALUES(?1,?2,'processed',?3,?1)", next,
                      message.id, json::to_text(message))
             .has_value());
    collab::lab_state::ChatTurn coordinator;
    coordinator.id = "c" + n;
    coordinator.instance_id = "coord";
    coordinator.session_id = "s-coord";
    coordinator.attempt_id = "a";
    coordinator.role = collab::lab_state::MessageRole::coordinator;
    coordinator.messages = {message.id};
    coordinator.state = collab::lab_state::ChatTurnState::completed;
    ++next;
    must(s.connection
             .execute("INSERT INTO turns(id,session,active,record,rev,ord,role) VALUES(?1,'s-coord',0,?2,?3,?3,"
                      "'coordinator')",
                      coordinator.id, json::to_text(coordinator), next)
             .has_value());
    collab::lab_state::ChatTurn worker = coordinator;
    worker.id = "x" + n;
    worker.instance_id = "worker";
    worker.role = collab::lab_state::MessageRole::executor;
    worker.messages.clear();
    worker.task_id = "task";
    worker.run_id = "run-" + std::to_string(i % 50);
    ++next;
    must(s.connection
             .execute("INSERT INTO turns(id,session,active,record,rev,ord,role,task,run) "
                      "VALUES(?1,'s-worker',0,?2,?3,?3,'executor',?4,?5)",
                      worker.id, json::to_text(worker), next, *worker.task_id, *worker.run_id)
             .has_value());
    collab::lab_state::ActivityRecord activity;
    activity.id = "act" + n;
    activity.turn_id = worker.id;
    activity.instance_id = "worker";
    activity.role = collab::lab_state::MessageRole::executor;
    activity.task_id = worker.task_id;
    activity.run_id = worker.run_id;
    activity.kind = collab::lab_state::ActivityKind::command;
    activity.status = collab::lab_state::ActivityStatus::completed;
    activity.summary = "ran the tests";
    ++next;
    activity.order = static_cast<std::uint64_t>(next);
    activity.rev = activity.order;
    must(s.connection
             .execute("INSERT INTO activities(id,rev,ord,turn,task,run,role,status,record) "
                      "VALUES(?1,?2,?2,?3,?4,?5,'executor','completed',?6)",
                      activity.id, next, worker.id, *activity.task_id, *activity.run_id, json::to_text(activity))
             .has_value());
  }
  must(s.connection.execute("UPDATE feed_counters SET value=?1", next).has_value());
  must(transaction->commit().has_value());
}

Conversation& conversation(std::int64_t exchanges) {
  static std::map<std::int64_t, std::unique_ptr<Conversation>> made;
  auto& slot = made[exchanges];
  if (!slot) {
    auto dir = std::make_unique<TempDirectory>();
    auto opened = store::open_collaboration_store(dir->path() + "/collaboration.sqlite", "project-1", true);
    must(opened.has_value());
    slot.reset(new Conversation{std::move(dir), std::move(*opened), 0});
    fill(slot->store, exchanges);
    slot->rev = store::current_feed_rev(slot->store).value();
  }
  return *slot;
}

void run_page(benchmark::State& state, const store::FeedQuery& query, Conversation& c) {
  for (auto _ : state) {
    auto page = store::read_feed(c.store, query);
    must(page.has_value());
    benchmark::DoNotOptimize(page);
  }
}

void BM_LatestConversationPage(benchmark::State& state) {
  Conversation& c = conversation(state.range(0));
  run_page(state, {store::feed_window::Latest{}, std::nullopt, 100}, c);
}
BENCHMARK(BM_LatestConversationPage)->Arg(1000)->Arg(10000)->UseRealTime();

void BM_ChangePageOfTheLastChanges(benchmark::State& state) {
  Conversation& c = conversation(state.range(0));
  run_page(state, {store::feed_window::After{static_cast<std::uint64_t>(c.rev - 400)}, std::nullopt, 100}, c);
}
BENCHMARK(BM_ChangePageOfTheLastChanges)->Arg(1000)->Arg(10000)->UseRealTime();

void BM_LatestRunPage(benchmark::State& state) {
  Conversation& c = conversation(state.range(0));
  run_page(state, {store::feed_window::Latest{}, store::FeedScope{"task", "run-7"}, 100}, c);
}
BENCHMARK(BM_LatestRunPage)->Arg(1000)->Arg(10000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
