#include "korvelin-collaboration/store/journal_text.hpp"

#include "korvelin-support/utf8.hpp"

namespace korvelin::collab::store {

namespace request_text {

bool append(std::string& out, WorkspacePath path) {
  if (!support::utf8::valid(path.path)) return false;
  json::write_string(out, path.path);
  return true;
}

}  // namespace request_text

namespace journal_text {

StoreResult<std::string> value_request(const json::Value& value) { return json::dump(value); }

StoreResult<std::string> string_request(std::string_view text) {
  std::string out;
  json::write_string(out, text);
  return out;
}

StoreResult<std::string> three_texts(std::string_view a, std::string_view b, std::string_view c) {
  return request_text::plain_array(a, b, c);
}

StoreResult<std::string> pair(std::string_view first, std::string_view second) {
  return request_text::plain_array(first, second);
}

StoreResult<std::string> revision_key(std::string_view text, std::int64_t number) {
  return request_text::plain_array(text, number);
}

StoreResult<std::string> run_exception_key(std::string_view first, std::string_view second, std::int64_t number) {
  return request_text::plain_array(first, second, number);
}

StoreResult<std::string> batch_item_first(std::string_view first, std::string_view second, std::string_view tool) {
  return request_text::plain_array(first, second, tool);
}

StoreResult<std::string> batch_item_second(std::string_view tool, const json::Value& arguments) {
  return request_text::plain_array(tool, arguments);
}

StoreResult<std::string> register_request(WorkspacePath workspace, std::string_view name) {
  return request_text::plain_array(workspace, name);
}

StoreResult<std::string> create_request(WorkspacePath workspace, std::string_view first, std::string_view second) {
  return request_text::plain_array(workspace, first, second);
}

StoreResult<std::string> reconcile_request(std::string_view first, WorkspacePath workspace, bool flag) {
  return request_text::plain_array(first, workspace, flag);
}

}  // namespace journal_text

StoreResult<bool> replace_batch_item_request(CollaborationStore& store, std::string_view call_id,
                                             std::string_view first_form, std::string_view second_form) {
  KV_TRY(const std::uint64_t changed,
         mapped(store.connection.execute("UPDATE tool_calls SET request=?1 WHERE id=?2 AND request=?3", second_form,
                                         call_id, first_form)));
  return changed > 0;
}

}  // namespace korvelin::collab::store
