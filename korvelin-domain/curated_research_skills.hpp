#pragma once
// The fixed catalogue of curated research skill packs that a user may browse
// and pull into the resource library, its licence policy check (only
// permissive SPDX licences, known problem packs and subtrees left out) and
// its search. Built in memory on every request, never stored.
#include "korvelin-support/json/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvelin::domain::curated_research_skills {

enum class ResearchCategory : std::uint8_t {
  literature,
  experiment_design,
  data_and_figures,
  paper_writing,
  peer_review,
  reproducibility,
};
// The request texts, in declaration order.
inline constexpr std::string_view research_category_words[] = {
    "literature", "experiment_design", "data_and_figures", "paper_writing", "peer_review", "reproducibility",
};
inline constexpr json::Words research_category_table{"ResearchCategory", research_category_words};
constexpr const json::Words& describe(json::of<ResearchCategory>) { return research_category_table; }

struct CuratedResearchSkill {
  std::string id;
  std::string title;
  std::string license;  // SPDX identifier
  std::string source;
  std::string path;
  std::string description;
  std::vector<std::string> tags;
  std::vector<std::string> excluded_paths;
  std::string date;
  ResearchCategory category = ResearchCategory::literature;
  bool operator==(const CuratedResearchSkill&) const = default;
};

enum class LicenseClass : std::uint8_t { Permissive, NonCommercial, Copyleft, Restricted, Unknown };
LicenseClass license_class(std::string_view spdx);

namespace violation {
struct BlankId {
  bool operator==(const BlankId&) const = default;
};
struct DuplicateId {
  std::string id;
  bool operator==(const DuplicateId&) const = default;
};
struct License {
  std::string id;
  std::string license;
  LicenseClass license_class = LicenseClass::Unknown;
  bool operator==(const License&) const = default;
};
struct ExcludedPack {
  std::string id;
  std::string source;
  bool operator==(const ExcludedPack&) const = default;
};
struct MissingExclusion {
  std::string id;
  bool operator==(const MissingExclusion&) const = default;
};
}  // namespace violation

using PolicyViolation = std::variant<violation::BlankId, violation::DuplicateId, violation::License,
                                     violation::ExcludedPack, violation::MissingExclusion>;

// What the research API answers when the check finds any problem.
inline constexpr std::string_view kPolicyFailedCode = "research_catalog_policy_failed";
inline constexpr std::string_view kPolicyFailedMessage = "科研 Skill 目录未通过 SPDX 许可核验。";
inline constexpr std::string_view kPolicyLabel = "spdx_permissive_only";

// The nine entries, freshly built, in catalogue order.
std::vector<CuratedResearchSkill> catalogue();

// Every problem, entry by entry; empty when the catalogue is clean.
std::vector<PolicyViolation> policy_violations(const std::vector<CuratedResearchSkill>& entries);

// Entries of the category (none: every category) whose id, title, source,
// path, description or a tag contains the trimmed, lower-cased query (none
// or blank: every entry), in catalogue order.
std::vector<CuratedResearchSkill> search(const std::vector<CuratedResearchSkill>& entries,
                                         std::optional<ResearchCategory> category,
                                         std::optional<std::string_view> query);

}  // namespace korvelin::domain::curated_research_skills
