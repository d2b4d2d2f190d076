#include "korvelin-application/sqlite/journals.hpp"

#include <tuple>

namespace korvelin::application::sqlite {

namespace {

// The statements are fixed texts per table: no caller text reaches the SQL.
struct JournalStatements {
  std::string_view select;
  std::string_view insert;
};

constexpr JournalStatements statements(JournalTable table) {
  switch (table) {
    case JournalTable::customization:
      return {"SELECT request,result FROM customization_commands WHERE id=?1",
              "INSERT INTO customization_commands(id,request,result) VALUES(?1,?2,?3)"};
    case JournalTable::execution_policy:
      return {"SELECT request,result FROM execution_policy_commands WHERE id=?1",
              "INSERT INTO execution_policy_commands(id,request,result) VALUES(?1,?2,?3)"};
    case JournalTable::material:
      break;
  }
  return {"SELECT request,result FROM material_commands WHERE id=?1",
          "INSERT INTO material_commands(id,request,result) VALUES(?1,?2,?3)"};
}

}  // namespace

Result<std::optional<std::string>> CommandJournal::find_text(std::string_view command_id,
                                                             std::string_view request) const {
  KV_TRY(auto row, mapped(connection_->query_optional<std::string, std::string>(statements(table_).select,
                                                                                command_id)));
  if (!row) return std::optional<std::string>{};
  if (std::get<0>(*row) != request) return std::unexpected(ApplicationError(ApplicationError::Kind::IdempotencyConflict));
  return std::optional<std::string>{std::move(std::get<1>(*row))};
}

Result<void> CommandJournal::record_text(std::string_view command_id, std::string_view request,
                                         std::string_view result) const {
  KV_TRY_VOID(mapped(connection_->execute(statements(table_).insert, command_id, request, result)));
  return {};
}

}  // namespace korvelin::application::sqlite
