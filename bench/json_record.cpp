// A typical record of ten members (texts, integers, a flag, optional
// members, a nested list of records) read and written through the record
// engine, and the same JSON through nlohmann's own parse, extraction and
// dump for comparison. The engine reads straight from the text into the
// record; nlohmann builds a document first.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvelin-support/json/record.hpp"
#include "korvelin-support/json/table.hpp"

namespace json = korvelin::json;

namespace bench {

struct Step {
  std::string id;
  std::uint32_t weight = 0;
  bool operator==(const Step&) const = default;
};

struct Sample {
  std::string id;
  std::string title;
  std::uint64_t version = 0;
  std::uint32_t revision = 0;
  std::int64_t created_at_ms = 0;
  bool active = false;
  std::optional<std::string> coordinator;
  std::optional<std::uint32_t> max_turns;
  std::vector<std::string> tags;
  std::vector<Step> steps;
  bool operator==(const Sample&) const = default;
};

const json::Record& describe(json::of<Step>);
const json::Record& describe(json::of<Sample>);

using namespace json::table;
constexpr json::Field step_fields[] = {field<&Step::id>("id"), field<&Step::weight>("weight")};
constexpr json::Record step_record{"Step", step_fields, json::Unknown::refuse};
constexpr json::Field sample_fields[] = {
    field<&Sample::id>("id"),
    field<&Sample::title>("title"),
    field<&Sample::version>("version"),
    field<&Sample::revision>("revision"),
    field<&Sample::created_at_ms>("created_at_ms"),
    field<&Sample::active>("active", defaulted),
    field<&Sample::coordinator>("coordinator"),
    field<&Sample::max_turns>("max_turns", defaulted, omit_if_none),
    field<&Sample::tags>("tags", defaulted),
    field<&Sample::steps>("steps"),
};
constexpr json::Record sample_record{"Sample", sample_fields, json::Unknown::refuse};
const json::Record& describe(json::of<Step>) { return step_record; }
const json::Record& describe(json::of<Sample>) { return sample_record; }

// What a careful nlohmann user writes for the same record.
void from_json(const nlohmann::json& j, Step& s) {
  j.at("id").get_to(s.id);
  j.at("weight").get_to(s.weight);
}
void to_json(nlohmann::json& j, const Step& s) { j = nlohmann::json{{"id", s.id}, {"weight", s.weight}}; }

void from_json(const nlohmann::json& j, Sample& s) {
  j.at("id").get_to(s.id);
  j.at("title").get_to(s.title);
  j.at("version").get_to(s.version);
  j.at("revision").get_to(s.revision);
  j.at("created_at_ms").get_to(s.created_at_ms);
  s.active = j.value("active", false);
  const auto& coordinator = j.at("coordinator");
  s.coordinator = coordinator.is_null() ? std::nullopt : std::optional(coordinator.get<std::string>());
  if (auto it = j.find("max_turns"); it != j.end() && !it->is_null()) s.max_turns = it->get<std::uint32_t>();
  if (auto it = j.find("tags"); it != j.end()) it->get_to(s.tags);
  j.at("steps").get_to(s.steps);
}

void to_json(nlohmann::json& j, const Sample& s) {
  j = nlohmann::json{{"id", s.id},
                     {"title", s.title},
                     {"version", s.version},
                     {"revision", s.revision},
                     {"created_at_ms", s.created_at_ms},
                     {"active", s.active},
                     {"coordinator", s.coordinator ? nlohmann::json(*s.coordinator) : nlohmann::json(nullptr)},
                     {"tags", s.tags},
                     {"steps", s.steps}};
  if (s.max_turns) j["max_turns"] = *s.max_turns;
}

Sample sample() {
  Sample s;
  s.id = "task-7f3a9c0e21b44d8f9a6c3e5b7d1f2a90";
  s.title = "Review the \"parser\" changes and report\nwith evidence";
  s.version = 1234567890123;
  s.revision = 42;
  s.created_at_ms = 1718000000123;
  s.active = true;
  s.coordinator = "inst-coordinator-1";
  s.max_turns = 40;
  s.tags = {"review", "parser", "中文"};
  for (int k = 0; k < 4; ++k) s.steps.push_back(Step{"step-" + std::to_string(k), static_cast<std::uint32_t>(k * 10)});
  return s;
}

void BM_EngineReadText(benchmark::State& state) {
  const std::string text = json::to_text(sample());
  for (auto _ : state) benchmark::DoNotOptimize(json::from_text<Sample>(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EngineReadText)->UseRealTime();

void BM_EngineReadBody(benchmark::State& state) {
  const std::string text = json::to_text(sample());
  for (auto _ : state) benchmark::DoNotOptimize(json::from_body<Sample>(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EngineReadBody)->UseRealTime();

void BM_NlohmannParseExtract(benchmark::State& state) {
  const std::string text = json::to_text(sample());
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text).get<Sample>());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParseExtract)->UseRealTime();

void BM_EngineWriteText(benchmark::State& state) {
  const Sample s = sample();
  for (auto _ : state) benchmark::DoNotOptimize(json::to_text(s));
}
BENCHMARK(BM_EngineWriteText)->UseRealTime();

void BM_NlohmannBuildDump(benchmark::State& state) {
  const Sample s = sample();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json(s).dump());
}
BENCHMARK(BM_NlohmannBuildDump)->UseRealTime();

// Reading from a parsed value (tool arguments), against nlohmann's get.
void BM_EngineReadValue(benchmark::State& state) {
  const json::Value value = json::to_value(sample());
  for (auto _ : state) benchmark::DoNotOptimize(json::from_value<Sample>(value));
}
BENCHMARK(BM_EngineReadValue)->UseRealTime();

void BM_NlohmannExtract(benchmark::State& state) {
  const json::Value value = json::to_value(sample());
  for (auto _ : state) benchmark::DoNotOptimize(value.get<Sample>());
}
BENCHMARK(BM_NlohmannExtract)->UseRealTime();

}  // namespace bench
BENCHMARK_MAIN();
