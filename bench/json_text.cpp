// Reading and writing JSON text through our own reader and writer: a
// record-sized object with strings, escapes and numbers, and a larger array
// of such objects, as stored forms and request bodies look.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>

#include "korvelin-support/json/reader.hpp"
#include "korvelin-support/json/value.hpp"

namespace json = korvelin::json;

namespace {

std::string record_text() {
  return R"({"id":"approval-7f3a9c","task_id":"task-12","instance_id":"inst-3","kind":"dispatch",)"
         R"("summary":"Run the reviewer on \"parser\" changes\nthen report","payload":{"runs":[1,2,3],)"
         R"("cost":0.0125,"limit":18446744073709551615,"note":"中文 ok"},"decision":null,"version":42})";
}

std::string array_text(int count) {
  std::string text = "[";
  for (int k = 0; k < count; ++k) text += (k == 0 ? "" : ",") + record_text();
  return text + "]";
}

void BM_ParseValueRecord(benchmark::State& state) {
  const std::string text = record_text();
  for (auto _ : state) benchmark::DoNotOptimize(json::parse_value(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseValueRecord)->UseRealTime();

void BM_SkipValueLargeArray(benchmark::State& state) {
  const std::string text = array_text(1000);
  for (auto _ : state) {
    json::detail::TextReader reader(text);
    reader.skip_value();
    reader.finish();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SkipValueLargeArray)->UseRealTime();

void BM_DumpRecord(benchmark::State& state) {
  const json::Value value = *json::parse_value(record_text());
  for (auto _ : state) benchmark::DoNotOptimize(json::dump(value));
}
BENCHMARK(BM_DumpRecord)->UseRealTime();

void BM_DumpLargeArrayPretty(benchmark::State& state) {
  const json::Value value = *json::parse_value(array_text(1000));
  for (auto _ : state) benchmark::DoNotOptimize(json::dump(value, json::Style::Pretty));
}
BENCHMARK(BM_DumpLargeArrayPretty)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
