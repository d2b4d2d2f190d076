#pragma once
// Agent instances for the benchmarks' conversation documents: `count`
// instances at version `kept + 1`, each with its `kept` earlier versions, all
// of them executors.
#include <cstdint>
#include <string>

#include "korvelin-collaboration/lab_state/lab_state.hpp"
#include "korvelin-support/json/value.hpp"

namespace korvelin::bench {

inline void add_instances(collab::lab_state::LabState& state, int count, std::uint64_t kept) {
  for (int i = 0; i < count; ++i) {
    collab::lab_state::AgentInstance instance;
    instance.instance_id = "instance-" + std::to_string(i);
    instance.version = kept + 1;
    instance.label = "成员 " + std::to_string(i);
    instance.runtime = i % 2 == 0 ? vocab::AgentRuntime::codex() : vocab::AgentRuntime::claude();
    instance.model = "gpt-5";
    instance.reasoning_effort = "high";
    instance.profile =
        *json::parse_value(R"({"kind":"private","selection":{"source":{"source_root":"/home/u/.agent"}}})");
    state.instances[instance.instance_id] = instance;
    for (std::uint64_t v = 1; v <= kept; ++v) {
      instance.version = v;
      state.instance_versions[instance.instance_id][v] = instance;
    }
    state.executor_ids.push_back(instance.instance_id);
  }
}

}  // namespace korvelin::bench
