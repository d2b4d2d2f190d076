#pragma once
// The tool-call journal (`tool_calls`): what makes a Lab tool call, and the
// intents, approvals and choices derived from one, safe to send twice. A
// caller claims its key with its request before doing the work and
// completes the key with the result once the work has succeeded:
// - a new key is recorded with the request and no result: do the work;
// - the same request with a stored result: answer with that result, do
//   nothing else;
// - the same request without a result (the earlier attempt failed or never
//   finished): do the work again, so work behind a claim must be safe to
//   repeat;
// - another request under the key: IdempotencyConflict.
// Requests are compared as their compact JSON texts, byte for byte, so a
// request must always be written the same way: elements in place, nested
// records by their own writers, generic values with their keys in byte order.
//
// No operation here opens a transaction: each statement commits by itself,
// and the read and write of a claim or completion rely on the engine never
// running two operations of one conversation at a time. Call them while no
// transaction is open.
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "korvelin-collaboration/store/command_request.hpp"
#include "korvelin-collaboration/store/decode.hpp"
#include "korvelin-collaboration/store/open.hpp"

namespace korvelin::collab::store {

// What a claim or a look-up found: none when the caller is to do the work
// (or, for a look-up, when there is nothing to replay); otherwise the stored
// result to answer with. A stored JSON null is a result, not none.
using ToolCallReplay = std::optional<json::Value>;

namespace tool_call_detail {
template <class T>
struct is_tuple : std::false_type {};
template <class... Ts>
struct is_tuple<std::tuple<Ts...>> : std::true_type {};

// At most 512 bytes and the loose checked-text rule; InvalidInput otherwise.
StoreResult<void> check_journal_key(std::string_view key);
StoreResult<ToolCallReplay> claim_written(CollaborationStore& store, std::string_view key, std::string_view request);
StoreResult<ToolCallReplay> replay_with(CollaborationStore& store, std::string_view key,
                                        const std::function<StoreResult<std::string>()>& write);
StoreResult<std::optional<std::string>> stored_request(CollaborationStore& store, std::string_view key);
// Whether a written text is UTF-8, as every stored text must be to be read back.
bool readable_text(std::string_view text);
}  // namespace tool_call_detail

// The request's stored text. A std::tuple is written as a JSON array of its
// elements ([session id, turn id, tool name, arguments]); any other value as
// itself: a text as a JSON string, a number, a flag, a generic JSON value, a
// record by its own writer, std::nullopt as null. InvalidInput when a nested
// record cannot be written, or when the text would not be UTF-8 (it could
// never be read back).
template <class Request>
StoreResult<std::string> tool_call_request_text(const Request& request) {
  std::string out;
  bool written = false;
  if constexpr (tool_call_detail::is_tuple<Request>::value) {
    written = std::apply([&](const auto&... elements) { return request_text::append_elements(out, elements...); },
                         request);
  } else {
    written = request_text::append(out, request);
  }
  if (!written || !tool_call_detail::readable_text(out)) return request_text::unwritable();
  return out;
}

// Claims `key` for `request`. The key is checked before anything else (over
// 512 bytes, empty, blank or with a control character: InvalidInput, and
// nothing is read or written). Kinds: InvalidInput, IdempotencyConflict
// (another request under the key, answered or not), CorruptStore (a stored
// result that is not JSON), Busy, Storage (also when another connection
// inserted the key between the read and the insert).
template <class Request>
StoreResult<ToolCallReplay> claim_tool_call(CollaborationStore& store, std::string_view key, const Request& request) {
  KV_TRY_VOID(tool_call_detail::check_journal_key(key));
  KV_TRY(const std::string text, tool_call_request_text(request));
  return tool_call_detail::claim_written(store, key, text);
}

// Looks `key` up without claiming it, for answering a repeat before anything
// is checked against the current state: none for no row or an unanswered
// row with the same request, the stored result otherwise. Never writes; the
// key is not checked, and the request is written only when a row exists.
// Kinds: InvalidInput (the request cannot be written), IdempotencyConflict,
// CorruptStore, Busy, Storage.
template <class Request>
StoreResult<ToolCallReplay> tool_call_replay(CollaborationStore& store, std::string_view key, const Request& request) {
  return tool_call_detail::replay_with(store, key, [&request] { return tool_call_request_text(request); });
}

// The request stored under `key`, parsed as a JSON value; none without a
// row. Kinds: CorruptStore (not JSON), Busy, Storage.
StoreResult<std::optional<json::Value>> tool_call_request_value(CollaborationStore& store, std::string_view key);

// The request stored under `key`, read as the caller's request form (a
// record reads from a JSON array of its members in order as well as from an
// object); none without a row. Kinds: CorruptStore (it does not read as that
// form), Busy, Storage.
template <class Form>
StoreResult<std::optional<Form>> tool_call_request_record(CollaborationStore& store, std::string_view key) {
  KV_TRY(const std::optional<std::string> text, tool_call_detail::stored_request(store, key));
  if (!text) return std::optional<Form>{};
  KV_TRY(Form form, decode_stored<Form>(*text));
  return std::optional<Form>(std::move(form));
}

// Stores the result of the work done under `key`; the key is not checked
// and the request is not looked at (whoever holds the key completes it).
// Completing again with the same result text succeeds. Kinds: NotFound (the
// key was never claimed), IdempotencyConflict (another result is stored; it
// stays), InvalidInput (a result holding text that is not UTF-8), Busy,
// Storage.
StoreResult<void> complete_tool_call(CollaborationStore& store, std::string_view key, const json::Value& result);

}  // namespace korvelin::collab::store
