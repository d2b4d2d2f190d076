#include "korvelin-application/sqlite/request_text.hpp"

#include "korvelin-support/json/writer.hpp"

namespace korvelin::application::sqlite {

std::string& RequestText::next() {
  if (text_.size() > 1) text_ += ',';
  return text_;
}

RequestText& RequestText::text(std::string_view value) {
  json::write_string(next(), value);
  return *this;
}

RequestText& RequestText::text_or_null(const std::optional<std::string>& value) {
  return value ? text(*value) : written("null");
}

RequestText& RequestText::number(std::uint64_t value) {
  json::write_u64(next(), value);
  return *this;
}

RequestText& RequestText::number_or_null(std::optional<std::uint64_t> value) {
  return value ? number(*value) : written("null");
}

RequestText& RequestText::written(std::string_view json) {
  next() += json;
  return *this;
}

std::string RequestText::finish() {
  text_ += ']';
  return std::move(text_);
}

std::string stored_request_text(std::string_view key, std::optional<std::uint64_t> expected_version,
                                std::string_view change_json, std::string_view principal_json) {
  return RequestText().text(key).number_or_null(expected_version).written(change_json).written(principal_json).finish();
}

}  // namespace korvelin::application::sqlite
