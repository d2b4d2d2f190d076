#include "korvelin-collaboration/store/engine_records.hpp"

#include <set>

#include "korvelin-collaboration/store/messages.hpp"
#include "korvelin-support/utf8.hpp"

namespace korvelin::collab::store {

StoreResult<std::uint64_t> insert_member_assignment_bootstrap(CollaborationStore& store) {
  return mapped(store.connection.execute(
      "INSERT OR IGNORE INTO member_assignment_sources(kind,id,record) "
      "VALUES('bootstrap','native-v14-sources','{\"completed\":true}')"));
}

StoreResult<bool> member_assignment_decision_exists(CollaborationStore& store, std::string_view decision_id) {
  KV_TRY(const auto row, mapped(store.connection.query_optional<std::int64_t>(
                             "SELECT 1 FROM member_assignment_decisions WHERE id=?1", decision_id)));
  return row.has_value();
}

}  // namespace korvelin::collab::store

namespace korvelin::collab::store {

namespace {

bool normal(std::string_view text, const LineNormalizer& normalize) { return normalize(text) == text; }

bool string_member(const json::Value& value, std::string_view name, bool non_blank) {
  const auto found = value.find(std::string(name));
  if (found == value.end() || !found->is_string()) return false;
  return !non_blank || !support::utf8::is_blank(found->get_ref<const std::string&>());
}

template <class Test>
bool every_listed_member(const json::Value& value, std::span<const std::string_view> names, Test&& test) {
  if (!value.is_object()) return names.empty();
  return std::ranges::all_of(names, [&](std::string_view name) { return test(name); });
}

bool bad_option_text(std::string_view text) {
  return support::utf8::is_blank(text) || text.size() > kMaxOptionTextBytes;
}

}  // namespace

bool texts_already_normal(std::span<const std::string> texts, const LineNormalizer& normalize) {
  return std::ranges::all_of(texts, [&](const std::string& text) { return normal(text, normalize); });
}

bool option_texts_already_normal(std::span<const lab_state::ChannelQuestionField> fields,
                                 const LineNormalizer& normalize) {
  return std::ranges::all_of(fields, [&](const lab_state::ChannelQuestionField& field) {
    if (!normal(field.id, normalize) || !normal(field.header, normalize) || !normal(field.question, normalize)) {
      return false;
    }
    if (!field.options) return true;
    return std::ranges::all_of(*field.options, [&](const lab_state::ChannelQuestionOption& option) {
      return normal(option.label, normalize) && normal(option.description, normalize);
    });
  });
}

bool listed_keys_are_strings(const json::Value& value, std::span<const std::string_view> names) {
  return every_listed_member(value, names, [&](std::string_view name) { return string_member(value, name, false); });
}

bool listed_keys_are_non_blank_strings(const json::Value& value, std::span<const std::string_view> names) {
  return every_listed_member(value, names, [&](std::string_view name) { return string_member(value, name, true); });
}

bool listed_keys_are_string_arrays(const json::Value& value, std::span<const std::string_view> names) {
  return every_listed_member(value, names, [&](std::string_view name) {
    const auto found = value.find(std::string(name));
    if (found == value.end() || !found->is_array() || found->size() > kMaxListedStrings) return false;
    return std::ranges::all_of(*found, [](const json::Value& element) { return element.is_string(); });
  });
}

bool invalid_question_option(std::span<const lab_state::QuestionOption> options) {
  std::set<std::string_view> seen;
  for (const lab_state::QuestionOption& option : options) {
    if (bad_option_text(option.label) || !seen.insert(option.label).second) return true;
    if (option.description && bad_option_text(*option.description)) return true;
  }
  return false;
}

bool messages_of_turn_handed_over(std::span<const std::string> message_ids, std::string_view turn_id,
                                  const MessageReader& read) {
  return std::ranges::all_of(message_ids, [&](const std::string& id) {
    const auto message = read(id);
    return message && message->turn_id && *message->turn_id == turn_id &&
           (message->delivery == lab_state::MessageDelivery::accepted ||
            message->delivery == lab_state::MessageDelivery::processed);
  });
}

bool messages_of_turn_handed_over(store::CollaborationStore& store, std::span<const std::string> message_ids,
                                  std::string_view turn_id) {
  return messages_of_turn_handed_over(message_ids, turn_id,
                                      [&](std::string_view id) { return store::read_message(store, id); });
}

const lab_state::ChatTurn* reconciling_turn_of_session(std::span<const lab_state::ChatTurn> turns,
                                                       std::string_view session_id) {
  const auto found = std::ranges::find_if(turns, [&](const lab_state::ChatTurn& turn) {
    return turn.session_id == session_id && turn.state == lab_state::ChatTurnState::reconcile;
  });
  return found == turns.end() ? nullptr : &*found;
}

bool has_reconciling_turn_of_run(std::span<const lab_state::ChatTurn> turns, std::string_view task_id,
                                 std::string_view run_id) {
  return std::ranges::any_of(turns, [&](const lab_state::ChatTurn& turn) {
    return turn.task_id && *turn.task_id == task_id && turn.run_id && *turn.run_id == run_id &&
           turn.state == lab_state::ChatTurnState::reconcile;
  });
}

}  // namespace korvelin::collab::store
