#pragma once
// The id of one Lab tool call: the agent turn it arrives in and the JSON-RPC
// id of its `tools/call` request. The same request id repeated within one
// turn gives the same id, which is how a repeated call is recognised in the
// tool-call journal.
#include <string>
#include <string_view>

#include "korvelin-collaboration/store/statements.hpp"
#include "korvelin-support/json/value.hpp"
#include "korvelin-vocab/identity.hpp"

namespace korvelin::collab::tools {

inline constexpr std::size_t kMaxRequestIdTextBytes = 128;

// "call-" + turn id + "-" + every byte of the request id's compact JSON text
// (a string id with its quotation marks) as two lower-case hex digits: turn
// "turn-1" and id 7 give "call-turn-1-37", the string id "7" gives
// "call-turn-1-223722". InvalidInput when the id's text is over 128 bytes,
// the result over 512 bytes, or the result fails the strict identifier rule
// (a turn id with white space or a control character).
store::StoreResult<std::string> tool_call_id(std::string_view turn_id, const json::Value& request_id);

}  // namespace korvelin::collab::tools
