#include "korvelin-domain/curated_research_skills.hpp"

#include "korvelin-support/utf8.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>

namespace korvelin::domain::curated_research_skills {
namespace {

namespace utf8 = support::utf8;
using C = ResearchCategory;

constexpr std::string_view kDate = "2026-11-28";
constexpr std::string_view kExcludedPacks[] = {"academic-research-skills", "awesome-ai-research-writing",
                                               "oral-paper-skill"};

CuratedResearchSkill entry(std::string id, std::string title, C category, std::string source, std::string path,
                           std::string description, std::vector<std::string> tags,
                           std::vector<std::string> excluded = {}) {
  return CuratedResearchSkill{std::move(id),   std::move(title),       "MIT",   std::move(source),
                              std::move(path), std::move(description), std::move(tags), std::move(excluded),
                              std::string(kDate), category};
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Simple Unicode lower-casing through the C library's UTF-8 character
// tables (ASCII only if that locale is missing); bytes that are not UTF-8
// are kept as they are.
std::string unicode_lower(std::string_view text) {
  static const locale_t utf8_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8_locale == static_cast<locale_t>(0)) return ascii_lower(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const auto c = utf8::decode_next(text, pos);
    if (!c) {
      out.push_back(text[start]);
      pos = start + 1;
      continue;
    }
    utf8::append(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(*c), utf8_locale)));
  }
  return out;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return unicode_lower(haystack).find(needle) != std::string::npos;
}

}  // namespace

LicenseClass license_class(std::string_view spdx) {
  constexpr std::string_view kPermissive[] = {"MIT",          "ISC",          "0BSD",        "CC0-1.0",
                                              "Apache-2.0",   "BSD-2-Clause", "BSD-3-Clause"};
  if (std::ranges::find(kPermissive, spdx) != std::end(kPermissive)) return LicenseClass::Permissive;
  if (spdx.starts_with("CC-BY-NC-")) return LicenseClass::NonCommercial;
  if (spdx.starts_with("GPL-") || spdx.starts_with("AGPL-")) return LicenseClass::Copyleft;
  if (spdx == "LPPL-1.3c" || spdx == "UNLICENSED") return LicenseClass::Restricted;
  return LicenseClass::Unknown;
}

std::vector<CuratedResearchSkill> catalogue() {
  std::vector<CuratedResearchSkill> out;
  out.reserve(9);
  out.push_back(entry("academic-paper-skills", "Academic Paper Skills", C::paper_writing, "academic-paper-skills", ".",
                      "Two-skill paper planning and composition workflow with literature-gap analysis and structured "
                      "review checkpoints.",
                      {"paper-planning", "paper-writing", "review-checkpoints"}));
  out.push_back(entry("anti-defensive-writing-Skill", "Anti-Defensive Writing", C::paper_writing,
                      "anti-defensive-writing-Skill", "skills/",
                      "Bilingual revision guidance for direct, evidence-led academic prose.",
                      {"academic-writing", "revision", "bilingual"}));
  out.push_back(entry("CCFA-Skills", "CCFA Research Skills", C::experiment_design, "CCFA-Skills", ".",
                      "Research ideation, experiment planning, integrity review and rebuttal skills; the LPPL-1.3c "
                      "ECOOP/2027 subtree is excluded.",
                      {"research-design", "experiment-design", "handoff"}, {"ECOOP/2027"}));
  out.push_back(entry("paper-review.skill", "Paper Review", C::peer_review, "paper-review.skill", "SKILL.md",
                      "Structured academic paper review with reviewer-facing evidence and actionable revision "
                      "feedback.",
                      {"peer-review", "review-report", "revision"}));
  out.push_back(entry("Research-Paper-Writing-Skills", "Research Paper Writing Skills", C::paper_writing,
                      "Research-Paper-Writing-Skills", "research-paper-writing/",
                      "Focused guidance for drafting and improving research papers.",
                      {"academic-writing", "paper-structure"}));
  out.push_back(entry("research-writing-skill", "Research Writing Skills", C::paper_writing, "research-writing-skill",
                      "skills/",
                      "A multi-discipline research writing toolkit with ideation, drafting and revision support.",
                      {"academic-writing", "research-workflow", "disciplines"}));
  out.push_back(entry("academic-figure-generator", "Academic Figure Generator", C::data_and_figures,
                      "academic-figure-generator", "academic-figure-prompt/",
                      "Figure-pipeline reference companion for turning paper content into publication-oriented figure "
                      "prompts and outputs.",
                      {"figures", "visualization", "reference-companion-app", "figure-pipeline"}));
  out.push_back(entry("PaperSkills-core", "PaperSkills Core", C::literature, "paperskills", "skills/paperskills-core/",
                      "The nine locally maintained PaperSkills Core research skills; the mixed-license external "
                      "340-skill bundle is excluded.",
                      {"core-only", "literature", "citation", "research-gap"},
                      {"registry/academicforge-skills.json", "registry/skills.json"}));
  out.push_back(entry("korvelin-dual-review-pack", "Korvelin Dual Review Pack", C::peer_review, "Korvelin",
                      "skills/korvelin-dual-review-pack/",
                      "Native standalone academic review pack: an independent methodology-and-evidence verifier paired "
                      "with a rebuttal-and-revision planner.",
                      {"peer-review", "evidence-verification", "rebuttal", "native"}));
  return out;
}

std::vector<PolicyViolation> policy_violations(const std::vector<CuratedResearchSkill>& entries) {
  std::vector<PolicyViolation> problems;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const CuratedResearchSkill& e = entries[i];
    if (utf8::is_blank(e.id)) {
      problems.emplace_back(violation::BlankId{});
    } else if (std::any_of(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(i),
                           [&](const CuratedResearchSkill& earlier) { return earlier.id == e.id; })) {
      problems.emplace_back(violation::DuplicateId{e.id});
    }
    if (const LicenseClass c = license_class(e.license); c != LicenseClass::Permissive) {
      problems.emplace_back(violation::License{e.id, e.license, c});
    }
    const std::string id = ascii_lower(e.id);
    const std::string source = ascii_lower(e.source);
    if (std::ranges::any_of(kExcludedPacks, [&](std::string_view pack) {
          return id.find(pack) != std::string::npos || source.find(pack) != std::string::npos;
        })) {
      problems.emplace_back(violation::ExcludedPack{e.id, e.source});
    }
    if (id == "ccfa-skills" && std::ranges::find(e.excluded_paths, "ECOOP/2027") == e.excluded_paths.end()) {
      problems.emplace_back(violation::MissingExclusion{e.id});
    }
  }
  return problems;
}

std::vector<CuratedResearchSkill> search(const std::vector<CuratedResearchSkill>& entries,
                                         std::optional<ResearchCategory> category,
                                         std::optional<std::string_view> query) {
  const std::string needle = unicode_lower(utf8::trim(query.value_or("")));
  std::vector<CuratedResearchSkill> out;
  for (const CuratedResearchSkill& e : entries) {
    if (category && *category != e.category) continue;
    const bool matches = needle.empty() || contains(e.id, needle) || contains(e.title, needle) ||
                         contains(e.source, needle) || contains(e.path, needle) || contains(e.description, needle) ||
                         std::ranges::any_of(e.tags, [&](const std::string& t) { return contains(t, needle); });
    if (matches) out.push_back(e);
  }
  return out;
}

}  // namespace korvelin::domain::curated_research_skills
