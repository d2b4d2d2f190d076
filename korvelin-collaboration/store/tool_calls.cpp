#include "korvelin-collaboration/store/tool_calls.hpp"

#include "korvelin-support/utf8.hpp"
#include "korvelin-vocab/ids.hpp"

namespace korvelin::collab::store {

namespace {

using StoredRow = db::Row<std::string, std::optional<std::string>>;

StoreResult<std::optional<StoredRow>> stored_row(CollaborationStore& store, std::string_view key) {
  return mapped(store.connection.query_optional<std::string, std::optional<std::string>>(
      "SELECT request,result FROM tool_calls WHERE id=?1", key));
}

// A row found with `request`: conflict for another request, none while
// unanswered, the parsed result once answered.
StoreResult<ToolCallReplay> answer_of(const StoredRow& row, std::string_view request) {
  const auto& [stored_request, stored_result] = row;
  if (stored_request != request) return std::unexpected(ErrorKind::IdempotencyConflict);
  if (!stored_result) return ToolCallReplay{};
  KV_TRY(json::Value result, parse_json_value(*stored_result));
  return ToolCallReplay(std::move(result));
}

}  // namespace

namespace tool_call_detail {

StoreResult<void> check_journal_key(std::string_view key) { return vocab::ids::validate_request_id(key); }

bool readable_text(std::string_view text) { return support::utf8::valid(text); }

StoreResult<ToolCallReplay> claim_written(CollaborationStore& store, std::string_view key, std::string_view request) {
  KV_TRY(const std::optional<StoredRow> row, stored_row(store, key));
  if (row) return answer_of(*row, request);
  KV_TRY_VOID(mapped(store.connection.execute("INSERT INTO tool_calls(id,request,result) VALUES(?1,?2,NULL)", key,
                                              request)));
  return ToolCallReplay{};
}

StoreResult<ToolCallReplay> replay_with(CollaborationStore& store, std::string_view key,
                                        const std::function<StoreResult<std::string>()>& write) {
  KV_TRY(const std::optional<StoredRow> row, stored_row(store, key));
  if (!row) return ToolCallReplay{};
  KV_TRY(const std::string request, write());
  return answer_of(*row, request);
}

StoreResult<std::optional<std::string>> stored_request(CollaborationStore& store, std::string_view key) {
  return mapped(store.connection.query_optional<std::string>("SELECT request FROM tool_calls WHERE id=?1", key));
}

}  // namespace tool_call_detail

StoreResult<std::optional<json::Value>> tool_call_request_value(CollaborationStore& store, std::string_view key) {
  KV_TRY(const std::optional<std::string> text, tool_call_detail::stored_request(store, key));
  if (!text) return std::optional<json::Value>{};
  KV_TRY(json::Value value, parse_json_value(*text));
  return std::optional<json::Value>(std::move(value));
}

StoreResult<void> complete_tool_call(CollaborationStore& store, std::string_view key, const json::Value& result) {
  const std::string text = json::dump(result);
  if (!tool_call_detail::readable_text(text)) return std::unexpected(ErrorKind::InvalidInput);
  KV_TRY(const auto row, mapped(store.connection.query_optional<std::optional<std::string>>(
                             "SELECT result FROM tool_calls WHERE id=?1", key)));
  if (!row) return std::unexpected(ErrorKind::NotFound);
  if (*row && **row != text) return std::unexpected(ErrorKind::IdempotencyConflict);
  KV_TRY_VOID(mapped(store.connection.execute("UPDATE tool_calls SET result=?1 WHERE id=?2", text, key)));
  return {};
}

}  // namespace korvelin::collab::store
