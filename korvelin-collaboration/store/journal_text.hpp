#pragma once
// The JSON texts by which the other journals and keyed tables recognise a
// repeated request or find a row: Lab tool call requests, the project
// registry's command requests and ids, and member assignment keys. They
// follow the rules of the command request texts (compact, the same escapes,
// null for an absent element, nested records by their own writers) but
// carry no expected version.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-collaboration/store/command_request.hpp"

namespace korvelin::collab::store {

// A workspace path inside a request text: a path that is not valid UTF-8
// cannot be written, and the command fails before anything is stored.
// (Declared beside its writer so that the element writers find it.)
namespace request_text {
struct WorkspacePath {
  std::string_view path;
};
bool append(std::string& out, WorkspacePath path);
}  // namespace request_text
using request_text::WorkspacePath;

namespace journal_text {

// A tool call request as one generic value (members in ascending order).
StoreResult<std::string> value_request(const json::Value& value);
// One JSON string.
StoreResult<std::string> string_request(std::string_view text);
// [text, text, text]: a user supplement, a publish request.
StoreResult<std::string> three_texts(std::string_view a, std::string_view b, std::string_view c);
// [kind word, id]: pair keys of member assignment sources, a publish id.
StoreResult<std::string> pair(std::string_view first, std::string_view second);
// [text, number] and [text, text, number] keys, the numbers signed.
StoreResult<std::string> revision_key(std::string_view text, std::int64_t number);
StoreResult<std::string> run_exception_key(std::string_view first, std::string_view second, std::int64_t number);

// Batch items: first claimed as [text, text, tool name], then replaced by
// [tool name, arguments].
StoreResult<std::string> batch_item_first(std::string_view first, std::string_view second, std::string_view tool);
StoreResult<std::string> batch_item_second(std::string_view tool, const json::Value& arguments);

// The project registry's requests.
StoreResult<std::string> register_request(WorkspacePath workspace, std::string_view name);
StoreResult<std::string> create_request(WorkspacePath workspace, std::string_view first, std::string_view second);
StoreResult<std::string> reconcile_request(std::string_view first, WorkspacePath workspace, bool flag);

// [coordinator or null, members, mode, number, confirmation].
template <class Confirmation>
StoreResult<std::string> handoff_request(const std::optional<std::string>& coordinator,
                                         const std::vector<std::string>& members, lab_state::ControlMode mode,
                                         std::uint64_t number, const Confirmation& confirmation) {
  return request_text::plain_array(coordinator, members, mode, number, confirmation);
}

}  // namespace journal_text

// Replaces a batch item's stored first-form request by its second form,
// only while the stored text is still the first form; true when replaced.
StoreResult<bool> replace_batch_item_request(CollaborationStore& store, std::string_view call_id,
                                             std::string_view first_form, std::string_view second_form);

}  // namespace korvelin::collab::store
