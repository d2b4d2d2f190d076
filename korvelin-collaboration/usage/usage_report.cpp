#include "korvelin-collaboration/usage/usage_report.hpp"

#include <nlohmann/json.hpp>

namespace korvelin::collab::usage {

const json::Value* member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::uint64_t> count_of(const json::Value* value) {
  if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
  return value->get<std::uint64_t>();
}

std::optional<std::uint64_t> count_under(const json::Value& source, std::string_view key, std::string_view fallback) {
  if (const json::Value* value = member(source, key)) return count_of(value);
  return count_of(member(source, fallback));
}

}  // namespace korvelin::collab::usage
