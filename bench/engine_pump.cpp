// The engine's pump and the user's send on a real conversation (both
// stores on disk, the fake agent host, the default seams): a pass skipped
// as quiet, a full pass that finds nothing to do, and sends per second as
// the conversation grows. The conversation has an authorized coordinator
// whose earlier messages are all processed; the argument is their number.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "bench/temp_directory.hpp"
#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-collaboration/engine/pump.hpp"
#include "korvelin-collaboration/engine/send.hpp"
#include "korvelin-collaboration/engine/testing/fake_native_host.hpp"
#include "korvelin-collaboration/store/executor.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-collaboration/store/messages.hpp"
#include "korvelin-support/testing/fake_clock.hpp"
#include "korvelin-vocab/workspace/owner_locks.hpp"

namespace {

namespace collab = korvelin::collab;
namespace engine = korvelin::collab::engine;
namespace lab_state = korvelin::collab::lab_state;
namespace store = korvelin::collab::store;
using korvelin::bench::TempDirectory;

void require(bool ok) {
  if (!ok) std::abort();
}

// An open conversation with `messages` processed messages. The fake clock
// never moves, so an idle mark stays young for the whole run.
struct Conversation {
  TempDirectory dir;
  korvelin::support::FakeClock clock;
  std::optional<engine::Engine> engine;

  explicit Conversation(std::int64_t messages) {
    namespace fs = std::filesystem;
    const fs::path root(dir.path());
    fs::create_directories(root / "work");
    fs::create_directories(root / "private");
    auto owner = korvelin::vocab::workspace::acquire_owner_locks(root / "work", root / "private", "proj",
                                                                 root / "locks");
    require(owner.has_value());
    auto opened = engine::Engine::open(*owner, {"proj", "Project", (root / "work").native(), (root / "private").native()},
                                       {"proj", "default", "Talk"}, "user-token",
                                       std::make_unique<engine::testing::FakeNativeHost>(),
                                       "http://127.0.0.1:9/api/bridge/v1",
                                       engine::EngineEnvironment{nullptr, &clock, root / "locks"});
    require(opened.has_value());
    engine.emplace(std::move(*opened));
    seed_coordinator();
    add_messages(messages);
  }

  void seed_coordinator() {
    auto done = store::execute_command<void>(
        *engine->collab, "seed", std::nullopt, std::string("[null,\"seed\"]"),
        [](lab_state::LabState& state) -> store::StoreResult<void> {
          lab_state::AgentInstance instance;
          instance.instance_id = "inst-c";
          instance.label = "Coordinator";
          state.instances["inst-c"] = instance;
          state.coordinator = lab_state::Coordinator{"inst-c", std::nullopt};
          state.authorization.configured = true;
          state.authorization.native_config = true;
          state.authorization.model_calls = true;
          return {};
        });
    require(done.has_value());
  }

  void add_messages(std::int64_t count) {
    store::StoredMessageReferences references;
    for (std::int64_t i = 0; i < count; ++i) {
      lab_state::ChatMessage message;
      message.id = "m-" + std::to_string(i);
      message.author = i % 2 == 0 ? lab_state::MessageRole::user : lab_state::MessageRole::coordinator;
      message.text = "第二阶段的数据清洗已经完成，下一步核对结构。";
      message.delivery = lab_state::MessageDelivery::processed;
      message.recipient = i % 2 == 0 ? std::optional<std::string>("inst-c") : std::nullopt;
      require(store::append_message_tx(*engine->collab, message, references, clock).has_value());
    }
  }

  std::uint64_t version() { return store::load_lab_state(*engine->collab).value()->version; }
};

// A pass skipped by the idle mark: a few flags and one change counter.
void BM_QuietPump(benchmark::State& state) {
  Conversation conversation(100);
  engine::Engine& e = *conversation.engine;
  require(engine::pump_conversation(e).has_value());
  require(engine::is_quiet(e));
  for (auto _ : state) {
    auto result = engine::pump_conversation(e);
    benchmark::DoNotOptimize(result);
  }
  require(engine::is_quiet(e));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QuietPump)->Unit(benchmark::kNanosecond)->UseRealTime();

// A full pass (the idle mark dropped each time) over a conversation with
// nothing to do: every seam, both gates, the coordinator's empty batch and
// the quiet test's reads.
void BM_IdleFullPass(benchmark::State& state) {
  Conversation conversation(state.range(0));
  engine::Engine& e = *conversation.engine;
  require(engine::pump_conversation(e).has_value());
  require(engine::is_quiet(e));
  for (auto _ : state) {
    e.idle_mark.at.reset();
    require(engine::pump_conversation(e).has_value());
  }
  require(e.idle_mark.at.has_value());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IdleFullPass)->Arg(100)->Unit(benchmark::kMicrosecond)->UseRealTime();

// User messages sent one after the other (each its own command and
// message); the conversation grows by one message per send.
void BM_SendMessage(benchmark::State& state) {
  Conversation conversation(state.range(0));
  engine::Engine& e = *conversation.engine;
  std::uint64_t version = conversation.version();
  std::int64_t i = 0;
  for (auto _ : state) {
    require(engine::send_message(e, "send-" + std::to_string(i++), version, "请核对第二阶段的结果。").has_value());
    ++version;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendMessage)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
