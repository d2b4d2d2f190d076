#pragma once
// The project registry's row records beside the catalogue entry: a pending
// registration (`registry_intents`), a relocation preview with its rebind
// plan (`project_relocation_previews`) and a confirmed relocation
// (`project_relocations`). Records holding paths are written with
// json::try_to_text: a path that is not UTF-8 yields no text
// ("path contains invalid UTF-8 characters") and nothing is stored.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-collaboration/registry/project_registration.hpp"
#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::registry {

enum class RegistrationPhase : std::uint8_t { directory_attempt, directory_ready, registered };
inline constexpr std::string_view registration_phase_words[] = {"directory_attempt", "directory_ready", "registered"};
inline constexpr json::Words registration_phase_table{"RegistrationPhase", registration_phase_words};
constexpr const json::Words& describe(json::of<RegistrationPhase>) { return registration_phase_table; }

// What the registry is about to do for one workspace. Refuses members it
// does not know; `creation_command` is written as null when none.
struct RegistrationIntent {
  ProjectRegistration project;
  std::optional<std::string> creation_command;
  RegistrationPhase phase = RegistrationPhase::directory_attempt;
  bool operator==(const RegistrationIntent&) const = default;
};
const json::Record& describe(json::of<RegistrationIntent>);

// One conversation's marker as it was when a rebind plan was made.
struct ConversationSnapshot {
  std::string id;
  bool directory_present = false;
  std::optional<std::vector<std::uint8_t>> binding;  // the marker's bytes; none without a marker
  bool operator==(const ConversationSnapshot&) const = default;
};
const json::Record& describe(json::of<ConversationSnapshot>);

// Everything a workspace move needs to be carried out and undone. Refuses
// members it does not know.
struct WorkspaceRebindPlan {
  std::uint32_t format = 1;
  std::string project;
  std::string old_workspace;  // paths, held as their bytes
  std::string new_workspace;
  std::string private_directory;
  std::string rebind_id;
  std::string backup_directory;
  std::vector<std::uint8_t> workspace_binding;  // exact marker bytes
  std::vector<std::uint8_t> private_binding;
  std::vector<ConversationSnapshot> conversations;
  bool operator==(const WorkspaceRebindPlan&) const = default;
};
const json::Record& describe(json::of<WorkspaceRebindPlan>);

// The summary a preview request answers; skips members it does not know.
struct ProjectRelocationPreview {
  std::string token;
  std::string project_id;
  std::string old_workspace;  // paths, held as their bytes
  std::string new_workspace;
  std::string private_state;
  std::string backup_directory;
  std::uint64_t conversation_count = 0;  // the other conversations plus "default"
  bool operator==(const ProjectRelocationPreview&) const = default;
};
const json::Record& describe(json::of<ProjectRelocationPreview>);

// Refuses members it does not know.
struct ProjectRelocationDraft {
  ProjectRelocationPreview preview;
  ProjectRegistration before;
  std::vector<std::string> conversations;  // ids other than "default", ascending
  WorkspaceRebindPlan plan;
  bool operator==(const ProjectRelocationDraft&) const = default;
};
const json::Record& describe(json::of<ProjectRelocationDraft>);

// The row's `phase` column spells this word.
enum class RelocationPhase : std::uint8_t { prepared, rolling_back, completed, rolled_back };
inline constexpr std::string_view relocation_phase_words[] = {"prepared", "rolling_back", "completed", "rolled_back"};
inline constexpr json::Words relocation_phase_table{"RelocationPhase", relocation_phase_words};
constexpr const json::Words& describe(json::of<RelocationPhase>) { return relocation_phase_table; }

// Refuses members it does not know.
struct ProjectRelocationOperation {
  std::string command;
  RelocationPhase status = RelocationPhase::prepared;
  ProjectRelocationDraft draft;
  ProjectRegistration after;  // `before` with the new workspace
  bool operator==(const ProjectRelocationOperation&) const = default;
};
const json::Record& describe(json::of<ProjectRelocationOperation>);

}  // namespace korvelin::collab::registry
