#pragma once
// A stand-in conversation document for store tests: the opening only needs a
// fresh text and the project id inside a stored one.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "korvelin-collaboration/store/open.hpp"
#include "korvelin-support/json/value.hpp"

namespace korvelin::collab::testing {

inline const store::LabStateTexts kDocuments{
    [](std::string_view project) -> store::StoreResult<std::string> {
      return json::dump(json::Value{{"project_id", std::string(project)}, {"version", 0}});
    },
    [](std::string_view stored) -> store::StoreResult<std::string> {
      auto value = json::parse_value(stored);
      if (!value || !value->is_object() || !value->contains("project_id") || !(*value)["project_id"].is_string()) {
        return std::unexpected(vocab::CollaborationErrorKind::CorruptStore);
      }
      return (*value)["project_id"].get<std::string>();
    }};

}  // namespace korvelin::collab::testing
