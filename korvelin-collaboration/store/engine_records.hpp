#pragma once
// Small helpers the engine shares beside the collaboration store: single
// statements over the conversation database, and list tests and finds that
// the engine's decisions are built from. Each walks its list in order and
// stops at the first entry that decides. (The command whose stored request
// is exactly a text is `store::find_command_by_request`, beside the
// executor; the execution control records are control_records.hpp;
// records are copied and compared as plain values.)
#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>

#include "korvelin-collaboration/lab_state/chat_records.hpp"
#include "korvelin-collaboration/lab_state/question.hpp"
#include "korvelin-collaboration/store/control_records.hpp"
#include "korvelin-collaboration/store/open.hpp"
#include "korvelin-support/json/value.hpp"

namespace korvelin::collab::store {

// Marks the member assignment sources as bootstrapped (kind "bootstrap",
// id "native-v14-sources", record {"completed":true}); answers the rows
// inserted: 1 the first time, 0 once the mark exists. Busy or Storage.
StoreResult<std::uint64_t> insert_member_assignment_bootstrap(CollaborationStore& store);

// Whether a member assignment decision with this id is recorded.
StoreResult<bool> member_assignment_decision_exists(CollaborationStore& store, std::string_view decision_id);

}  // namespace korvelin::collab::store

namespace korvelin::collab::store {

// The line normaliser of captured agent text (each line cleaned and the
// lines joined with single line feeds); a text it leaves unchanged is
// displayable as it is.
using LineNormalizer = std::function<std::string(std::string_view)>;

// Every text unchanged by `normalize`.
bool texts_already_normal(std::span<const std::string> texts, const LineNormalizer& normalize);
// The same over each field's id, header and question and, when it has
// options, each option's label and description.
bool option_texts_already_normal(std::span<const lab_state::ChannelQuestionField> fields,
                                 const LineNormalizer& normalize);

// Tests of members of a tool call's arguments. When `value` is not a JSON
// object, each is true only for an empty list of names.
// Each named member exists and is a JSON string.
bool listed_keys_are_strings(const json::Value& value, std::span<const std::string_view> names);
// ... and holds something other than white space.
bool listed_keys_are_non_blank_strings(const json::Value& value, std::span<const std::string_view> names);
// Each named member is an array of at most 100 JSON strings.
bool listed_keys_are_string_arrays(const json::Value& value, std::span<const std::string_view> names);

inline constexpr std::size_t kMaxListedStrings = 100;
inline constexpr std::size_t kMaxOptionTextBytes = 16384;

// True at the first option whose label is blank, longer than 16384 bytes or
// equal to an earlier option's label, or whose description is present and
// blank or longer than 16384 bytes.
bool invalid_question_option(std::span<const lab_state::QuestionOption> options);

// Reads one stored message (the store's message read); any failure counts
// as "not handed over".
using MessageReader = std::function<store::StoreResult<lab_state::ChatMessage>(std::string_view message_id)>;
// Every listed message reads, belongs to the turn and was accepted or
// processed.
bool messages_of_turn_handed_over(std::span<const std::string> message_ids, std::string_view turn_id,
                                  const MessageReader& read);
// The same over the conversation's stored messages.
bool messages_of_turn_handed_over(store::CollaborationStore& store, std::span<const std::string> message_ids,
                                  std::string_view turn_id);

// The first turn of the session in state "reconcile".
const lab_state::ChatTurn* reconciling_turn_of_session(std::span<const lab_state::ChatTurn> turns,
                                                       std::string_view session_id);
// Whether a turn of the run is in state "reconcile".
bool has_reconciling_turn_of_run(std::span<const lab_state::ChatTurn> turns, std::string_view task_id,
                                 std::string_view run_id);

// Finds over the engine's lists. Each projection gives an entry's member as
// a text (or an optional text, which matches only when present).
namespace detail {
inline bool same_text(std::string_view a, std::string_view b) { return a == b; }
template <class T>
bool same_text(const std::optional<T>& a, std::string_view b) {
  return a && std::string_view(*a) == b;
}
}  // namespace detail

// The next entry whose id text is `id` (the entry itself for a list of texts).
template <std::ranges::forward_range R, class Id = std::identity>
auto find_by_id_text(R&& entries, std::string_view id, Id id_of = {}) {
  return std::ranges::find_if(entries, [&](const auto& entry) { return detail::same_text(std::invoke(id_of, entry), id); });
}
template <std::ranges::forward_range R>
auto find_text(R&& texts, std::string_view text) {
  return find_by_id_text(std::forward<R>(texts), text);
}

// The next entry of this task and run.
template <std::ranges::forward_range R, class Task, class Run>
auto find_task_run_pair(R&& entries, std::string_view task_id, std::string_view run_id, Task task_of, Run run_of) {
  return std::ranges::find_if(entries, [&](const auto& entry) {
    return detail::same_text(std::invoke(task_of, entry), task_id) &&
           detail::same_text(std::invoke(run_of, entry), run_id);
  });
}

// The next entry of this run and attempt number.
template <std::ranges::forward_range R, class Run, class Attempt>
auto find_run_attempt(R&& entries, std::string_view run_id, std::uint64_t attempt, Run run_of, Attempt attempt_of) {
  return std::ranges::find_if(entries, [&](const auto& entry) {
    return detail::same_text(std::invoke(run_of, entry), run_id) &&
           static_cast<std::uint64_t>(std::invoke(attempt_of, entry)) == attempt;
  });
}

// The first of `roles` whose Lab tool list holds a tool object named
// `tool`; `catalogue(role)` gives the role's tool definitions.
template <class Role, class Catalogue>
std::optional<Role> role_offering_tool(std::span<const Role> roles, std::string_view tool, Catalogue&& catalogue) {
  for (const Role& role : roles) {
    for (const json::Value& definition : std::invoke(catalogue, role)) {
      if (definition.is_object() && definition.contains("name") && definition["name"].is_string() &&
          definition["name"].template get_ref<const std::string&>() == tool) {
        return role;
      }
    }
  }
  return std::nullopt;
}

}  // namespace korvelin::collab::store
