#pragma once
// Fine-mode tool rules: which workspace paths an agent may edit and which
// exact test commands it may run without asking, per task revision, and the
// grant that binds such rules to one authorization of a task.
//
// They sit with the task records because a task's requirements carry them.
#include "korvelin-support/json/record.hpp"
#include "korvelin-vocab/application_error.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvelin::domain {

// One pre-approved test command with its workspace-relative directory.
struct FineTestCommand {
  std::string directory;
  std::string command;
  bool operator==(const FineTestCommand&) const = default;
};
const json::Record& describe(json::of<FineTestCommand>);

namespace fine_tool_rules {
struct AllAsk {
  bool operator==(const AllAsk&) const = default;
};
struct TaskApproved {
  std::vector<std::string> edit_roots;
  std::vector<FineTestCommand> test_commands;
  bool operator==(const TaskApproved&) const = default;
};
}  // namespace fine_tool_rules

// Tagged by `mode`: "all_ask" (nothing else) or "task_approved" with
// `edit_roots` and `test_commands`. Undeclared members are refused.
struct FineToolRules : std::variant<fine_tool_rules::AllAsk, fine_tool_rules::TaskApproved> {
  using variant::variant;

  // Ok, or InvalidInput: at most 100 roots and 100 commands; every root and
  // directory a workspace-relative path without "." / ".." segments, ":",
  // "\" or control characters; every command non-blank, at most 4096
  // bytes, one plain command line (no control character, no "&", "|", ";",
  // "$(", "`", ">" or "<"). All-ask rules always pass.
  std::expected<void, vocab::ApplicationError> validate() const;
};
const json::Variant& describe(json::of<FineToolRules>);

// "." or 1..2048 bytes of "/"-separated plain segments (see validate()).
bool is_valid_workspace_path(std::string_view path);

// Five switches, each false when missing; all five always written.
struct GranularApprovalDomains {
  bool sandbox = false;
  bool rules = false;
  bool skill = false;
  bool request_permissions = false;
  bool mcp_elicitations = false;
  bool operator==(const GranularApprovalDomains&) const = default;
};
const json::Record& describe(json::of<GranularApprovalDomains>);

// The Fine rules in force for one authorization of a task.
struct FineRuleGrant {
  std::string authorization_id;
  std::uint32_t revision = 0;
  std::string instance_id;
  std::string workspace;
  FineToolRules rules;
  std::optional<GranularApprovalDomains> domains;  // missing or null: none; left out when none
  bool operator==(const FineRuleGrant&) const = default;
};
const json::Record& describe(json::of<FineRuleGrant>);

}  // namespace korvelin::domain
