#pragma once
// A coordinator's revise or reopen request as it is kept inside a task
// mutation intent: the `operation` word beside the `request` it names. The
// key is written twice, from the stored intent and from the original tool
// call, and the two texts are compared byte for byte, so every nested record
// keeps its own member order.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "korvelin-domain/task_records.hpp"
#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::task_mutations {

// Where a reopened task goes, as the requests spell it (the task store has
// its own capitalised words).
enum class ReopenDestination : std::uint8_t { review, rework };
inline constexpr std::string_view reopen_destination_words[] = {"review", "rework"};
inline constexpr json::Words reopen_destination_table{"ReopenDestination", reopen_destination_words};
constexpr const json::Words& describe(json::of<ReopenDestination>) { return reopen_destination_table; }

// The arguments of a revise request. Refuses members it does not know, and
// so do its requirements (the closed form of domain::Requirements, which
// leaves out `fine_rules` when there are none).
struct ReviseRequest {
  std::string task_id;
  std::string expected_version;  // decimal text; any text reads
  std::uint32_t expected_revision = 0;
  domain::Requirements requirements;
  std::string reason;
  bool operator==(const ReviseRequest&) const = default;
};
const json::Record& describe(json::of<ReviseRequest>);

// The arguments of a reopen request. Refuses members it does not know.
struct ReopenRequest {
  std::string task_id;
  std::string expected_version;  // decimal text; any text reads
  ReopenDestination destination = ReopenDestination::review;
  std::string reason;
  bool operator==(const ReopenRequest&) const = default;
};
const json::Record& describe(json::of<ReopenRequest>);

// `operation` ("reopen" or "revise") then `request`; read in either order
// (a request that comes first waits for its operation) or as a pair
// [operation, request]. Other members are skipped.
struct Mutation : std::variant<ReopenRequest, ReviseRequest> {
  using variant::variant;
};
const json::Variant& describe(json::of<Mutation>);

// The name the row serializers give the same record.
using MutationIntentKey = Mutation;

}  // namespace korvelin::collab::task_mutations
