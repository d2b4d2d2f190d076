#include "korvelin-domain/fine_rules.hpp"

#include "korvelin-support/json/table.hpp"
#include "korvelin-support/utf8.hpp"

#include <cstddef>

namespace korvelin::domain {
namespace {

using namespace json::table;
using json::Alt;
using json::Field;
using json::Record;
using json::Unknown;
using json::Variant;
using vocab::ApplicationError;
namespace ftr = fine_tool_rules;

constexpr Field test_command_fields[] = {
    field<&FineTestCommand::directory>("directory"),
    field<&FineTestCommand::command>("command"),
};
constexpr Record test_command{"FineTestCommand", test_command_fields, Unknown::refuse};

constexpr Field task_approved_fields[] = {
    field<&ftr::TaskApproved::edit_roots>("edit_roots"),
    field<&ftr::TaskApproved::test_commands>("test_commands"),
};
constexpr Record task_approved_form{"TaskApproved", task_approved_fields, Unknown::refuse, "FineToolRules"};
constexpr Alt rules_alts[] = {
    unit<FineToolRules, ftr::AllAsk>("all_ask"),  // any member beside `mode` is refused
    record<FineToolRules, ftr::TaskApproved>("task_approved", task_approved_form),
};
constexpr Variant rules_table{"FineToolRules", internal("mode"), rules_alts};

constexpr Field domains_fields[] = {
    field<&GranularApprovalDomains::sandbox>("sandbox", defaulted),
    field<&GranularApprovalDomains::rules>("rules", defaulted),
    field<&GranularApprovalDomains::skill>("skill", defaulted),
    field<&GranularApprovalDomains::request_permissions>("request_permissions", defaulted),
    field<&GranularApprovalDomains::mcp_elicitations>("mcp_elicitations", defaulted),
};
constexpr Record domains{"GranularApprovalDomains", domains_fields, Unknown::refuse};

constexpr Field grant_fields[] = {
    field<&FineRuleGrant::authorization_id>("authorization_id"),
    field<&FineRuleGrant::revision>("revision"),
    field<&FineRuleGrant::instance_id>("instance_id"),
    field<&FineRuleGrant::workspace>("workspace"),
    field<&FineRuleGrant::rules>("rules"),
    field<&FineRuleGrant::domains>("domains", defaulted, omit_if_none),
};
constexpr Record grant{"FineRuleGrant", grant_fields, Unknown::refuse};

constexpr std::size_t kMaxEntries = 100;
constexpr std::size_t kMaxPathBytes = 2048;
constexpr std::size_t kMaxCommandBytes = 4096;

// Whether any code point of `text` satisfies `pred`; text that is not UTF-8
// counts as holding one.
template <class Pred>
bool any_code_point(std::string_view text, Pred pred) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = support::utf8::decode_next(text, pos);
    if (!c || pred(*c)) return true;
  }
  return false;
}

bool is_valid_command(std::string_view command) {
  if (command.size() > kMaxCommandBytes || support::utf8::is_blank(command)) return false;
  if (any_code_point(command, support::utf8::is_control)) return false;
  for (std::string_view op : {"&", "|", ";", "$(", "`", ">", "<"}) {
    if (command.find(op) != std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

bool is_valid_workspace_path(std::string_view path) {
  if (path == ".") return true;
  if (path.empty() || path.size() > kMaxPathBytes) return false;
  if (any_code_point(path, [](char32_t c) { return support::utf8::is_control(c) || c == ':' || c == '\\'; })) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::expected<void, ApplicationError> FineToolRules::validate() const {
  const auto* approved = std::get_if<ftr::TaskApproved>(this);
  if (approved == nullptr) return {};
  const auto invalid = std::unexpected(ApplicationError(ApplicationError::InvalidInput));
  if (approved->edit_roots.size() > kMaxEntries || approved->test_commands.size() > kMaxEntries) return invalid;
  for (const std::string& root : approved->edit_roots) {
    if (!is_valid_workspace_path(root)) return invalid;
  }
  for (const FineTestCommand& test : approved->test_commands) {
    if (!is_valid_workspace_path(test.directory) || !is_valid_command(test.command)) return invalid;
  }
  return {};
}

const json::Record& describe(json::of<FineTestCommand>) { return test_command; }
const json::Variant& describe(json::of<FineToolRules>) { return rules_table; }
const json::Record& describe(json::of<GranularApprovalDomains>) { return domains; }
const json::Record& describe(json::of<FineRuleGrant>) { return grant; }

}  // namespace korvelin::domain
