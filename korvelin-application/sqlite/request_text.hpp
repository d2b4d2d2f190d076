#pragma once
// The request text that a journalled command is stored with: a compact JSON
// array whose elements are written in the order given. A repeated command id
// is recognised by comparing these texts byte for byte, so the form of each
// element (strings with the writer's escapes, plain integers, null for an
// absent value, parts already written as compact JSON) is a stored format.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvelin::application::sqlite {

class RequestText {
 public:
  RequestText& text(std::string_view value);
  RequestText& text_or_null(const std::optional<std::string>& value);
  RequestText& number(std::uint64_t value);
  RequestText& number_or_null(std::optional<std::uint64_t> value);
  // An element already written as compact JSON (a record, a principal).
  RequestText& written(std::string_view json);
  // Closes the array and hands its text over; nothing may be added after.
  std::string finish();

 private:
  std::string& next();
  std::string text_ = "[";
};

// [key, expected version or null, change, principal], the two last already
// written as compact JSON: the request of task, session, plan and material
// commands.
std::string stored_request_text(std::string_view key, std::optional<std::uint64_t> expected_version,
                                std::string_view change_json, std::string_view principal_json);

}  // namespace korvelin::application::sqlite
