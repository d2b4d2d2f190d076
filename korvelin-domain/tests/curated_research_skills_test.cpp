#include "korvelin-domain/curated_research_skills.hpp"

#include <gtest/gtest.h>

namespace {
using namespace korvelin::domain::curated_research_skills;

std::vector<std::string> ids(const std::vector<CuratedResearchSkill>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

TEST(CuratedResearchSkills, CatalogueIsCleanAndSearchable) {
  const auto all = catalogue();
  ASSERT_EQ(all.size(), 9u);
  EXPECT_TRUE(policy_violations(all).empty());
  EXPECT_EQ(search(all, std::nullopt, std::nullopt), all);
  EXPECT_EQ(search(all, std::nullopt, " \u3000"), all);

  struct Row {
    std::optional<ResearchCategory> category;
    const char* query;
    std::vector<std::string> ids;
  };
  const Row rows[] = {
      {std::nullopt, "REVIEW", {"academic-paper-skills", "CCFA-Skills", "paper-review.skill", "korvelin-dual-review-pack"}},
      {ResearchCategory::peer_review, "Review", {"paper-review.skill", "korvelin-dual-review-pack"}},
      {std::nullopt, "ecoop", {"CCFA-Skills"}},
      {std::nullopt, "academicforge", {}},
      {std::nullopt, "mit", {}},
      {ResearchCategory::reproducibility, "", {}},
      {ResearchCategory::literature, "", {"PaperSkills-core"}},
  };
  for (const Row& row : rows) EXPECT_EQ(ids(search(all, row.category, row.query)), row.ids) << row.query;
}

TEST(CuratedResearchSkills, PolicyProblems) {
  struct Row {
    const char* license;
    LicenseClass expected;
  };
  const Row classes[] = {{"GPL-3.0-only", LicenseClass::Copyleft}, {"AGPL-3.0", LicenseClass::Copyleft},
                         {"CC-BY-NC-4.0", LicenseClass::NonCommercial}, {"LPPL-1.3c", LicenseClass::Restricted},
                         {"MPL-2.0", LicenseClass::Unknown}, {"", LicenseClass::Unknown},
                         {"Apache-2.0", LicenseClass::Permissive}, {"BSD-3-Clause", LicenseClass::Permissive}};
  for (const Row& row : classes) {
    auto entries = catalogue();
    entries[1].license = row.license;
    const auto problems = policy_violations(entries);
    EXPECT_EQ(license_class(row.license), row.expected) << row.license;
    if (row.expected == LicenseClass::Permissive) {
      EXPECT_TRUE(problems.empty()) << row.license;
    } else {
      ASSERT_EQ(problems.size(), 1u) << row.license;
      EXPECT_EQ(problems[0], PolicyViolation(violation::License{entries[1].id, row.license, row.expected}));
    }
  }

  auto entries = catalogue();
  entries[2].excluded_paths.clear();
  entries[5].id = "paper-review.skill";
  entries[6].id = " ";
  entries[7].source = "Awesome-AI-Research-Writing/x";
  EXPECT_EQ(policy_violations(entries),
            (std::vector<PolicyViolation>{violation::MissingExclusion{"CCFA-Skills"},
                                          violation::DuplicateId{"paper-review.skill"}, violation::BlankId{},
                                          violation::ExcludedPack{"PaperSkills-core", "Awesome-AI-Research-Writing/x"}}));
}

}  // namespace
