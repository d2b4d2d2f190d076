#pragma once
// The application layer's command journals in `lab.sqlite`: plan, budget
// grant and handoff commands in `customization_commands`, dispatch rule,
// execution policy and side-effect check commands in
// `execution_policy_commands`, material commands in `material_commands`.
// Each row keeps the exact request text accepted under a command id and the
// text of the result returned. A repeated id is recognised by comparing the
// request texts byte for byte, never by parsing them. Rows are only ever
// inserted, always inside the caller's immediate transaction, so a failed
// command leaves no row behind.
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-application/sqlite/stored.hpp"
#include "korvelin-application/sqlite/store.hpp"
#include "korvelin-support/json/record.hpp"

namespace korvelin::application::sqlite {

enum class JournalTable { customization, execution_policy, material };

class CommandJournal {
 public:
  CommandJournal(db::Connection& connection, JournalTable table) : connection_(&connection), table_(table) {}

  // The stored result text for `command_id`: none for a new id;
  // IdempotencyConflict when the stored request differs in any byte.
  Result<std::optional<std::string>> find_text(std::string_view command_id, std::string_view request) const;

  // As find_text, with the stored result read back as `T` (the whole text one
  // value, nothing after it but white space); one that does not read is
  // CorruptStore.
  template <class T>
  Result<std::optional<T>> find(std::string_view command_id, std::string_view request) const {
    KV_TRY(std::optional<std::string> text, find_text(command_id, request));
    if (!text) return std::optional<T>{};
    KV_TRY(T result, read_stored<T>(*text));
    return std::optional<T>{std::move(result)};
  }

  // Inserts the row; a duplicate id, like any other database failure, is
  // Storage (Busy when locked).
  Result<void> record_text(std::string_view command_id, std::string_view request, std::string_view result) const;

  // As record_text with `result` written as its compact JSON; a result that
  // cannot be written (a path that is not UTF-8) is InvalidInput and nothing
  // is inserted.
  template <class T>
  Result<void> record(std::string_view command_id, std::string_view request, const T& result) const {
    auto text = json::try_to_text(result);
    if (!text) return std::unexpected(ApplicationError(ApplicationError::Kind::InvalidInput));
    return record_text(command_id, request, *text);
  }

 private:
  db::Connection* connection_;
  JournalTable table_;
};

inline CommandJournal customization_journal(db::Connection& connection) {
  return CommandJournal(connection, JournalTable::customization);
}
inline CommandJournal execution_policy_journal(db::Connection& connection) {
  return CommandJournal(connection, JournalTable::execution_policy);
}
inline CommandJournal material_journal(db::Connection& connection) {
  return CommandJournal(connection, JournalTable::material);
}

}  // namespace korvelin::application::sqlite
