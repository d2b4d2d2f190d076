#include "korvelin-application/sqlite/inbox.hpp"

#include <tuple>

#include "korvelin-vocab/identity.hpp"

namespace korvelin::application::sqlite {

namespace {

std::string_view state_text(InboxState state) { return state == InboxState::Pending ? "pending" : "applied"; }

}  // namespace

Result<void> write_inbox_entry(WriteTransaction& transaction, const InboxEntry& entry, bool update) {
  db::Connection& connection = transaction.connection();
  if (update) {
    KV_TRY_VOID(mapped(connection.execute("UPDATE inbox SET state=?1,problem=?2 WHERE id=?3", state_text(entry.state),
                                          entry.problem, entry.id)));
    return {};
  }
  KV_TRY_VOID(mapped(connection.execute(
      "INSERT INTO inbox(id,task_id,fact,principal,state,problem) VALUES(?1,?2,?3,?4,?5,?6)", entry.id,
      entry.task_id, json::to_text(entry.fact), entry.principal.write_json(), state_text(entry.state),
      entry.problem)));
  return {};
}

Result<InboxEntry> read_inbox_entry(db::Connection& connection, std::string_view id) {
  KV_TRY(auto row, mapped(connection.query_optional<std::string, std::string, std::string, std::string,
                                                    std::optional<std::string>>(
                       "SELECT task_id,fact,principal,state,problem FROM inbox WHERE id=?1", id)));
  if (!row) return std::unexpected(ApplicationError::NotFound);
  auto& [task_id, fact_text, principal_text, state_text, problem] = *row;
  if (!vocab::identity::check(task_id)) return std::unexpected(ApplicationError::CorruptStore);
  auto fact = json::from_text<domain::Fact>(fact_text);
  if (!fact) return std::unexpected(ApplicationError::CorruptStore);
  auto principal = domain::Principal::from_json(principal_text);
  if (!principal) return std::unexpected(ApplicationError::CorruptStore);
  InboxState state;
  if (state_text == "applied") {
    state = InboxState::Applied;
  } else if (state_text == "pending") {
    state = InboxState::Pending;
  } else {
    return std::unexpected(ApplicationError::CorruptStore);
  }
  return InboxEntry{std::move(*principal), std::string(id), std::move(task_id), std::move(*fact), std::move(problem),
                    state};
}

Result<KeysetPage<InboxEntry, std::string>> page_pending_inbox(TaskStore& store,
                                                               std::optional<std::string_view> cursor,
                                                               std::uint16_t limit) {
  return in_read_transaction(store, [&](db::Connection& connection) -> Result<KeysetPage<InboxEntry, std::string>> {
    KV_TRY(std::vector<std::string> ids,
           mapped(connection.query_all<std::string>(
               "SELECT id FROM inbox WHERE state='pending' AND id>?1 ORDER BY id LIMIT ?2",
               cursor.value_or(std::string_view("")), static_cast<std::uint32_t>(limit) + 1)));
    return load_page(ids, limit, [&](const std::string& id) { return read_inbox_entry(connection, id); });
  });
}

}  // namespace korvelin::application::sqlite
