#pragma once
// Project conventions adopted by a conversation: the adoption of one material
// version (the "project_convention_adoption" row, keyed by material id) and
// the receipt kept for one adopt or clear command (the
// "project_convention_command" row, keyed by command id), which answers a
// repeated command id without a second write.
#include <optional>
#include <string>

#include "korvelin-application/materials.hpp"
#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::project_knowledge {

// Skips members it does not know; all seven are always written, a none as null.
struct ProjectConventionAdoption {
  application::MaterialRef material;
  std::string title;
  application::MaterialAuthor adopted_by;
  std::string adopted_at_ms;  // decimal text
  std::optional<std::string> source_turn_id;
  std::optional<application::SharedMaterialSource> shared_source;
  std::string change_note;
  bool operator==(const ProjectConventionAdoption&) const = default;
};
const json::Record& describe(json::of<ProjectConventionAdoption>);

// Skips members it does not know; `adoption` is null after a clear.
struct ConventionReceipt {
  std::string request;  // compared byte for byte with a repeated command's request
  std::optional<ProjectConventionAdoption> adoption;
  bool operator==(const ConventionReceipt&) const = default;
};
const json::Record& describe(json::of<ConventionReceipt>);

}  // namespace korvelin::collab::project_knowledge
