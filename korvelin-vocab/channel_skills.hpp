#pragma once
// The native skills a pi agent reported for one run, or why none could be
// had: built by the pi channel, carried to the engine in the skills event and
// kept as skills evidence of the run attempt, in its stored form tagged by
// `status`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korvelin-support/json/record.hpp"

namespace korvelin::vocab::channel_skills {

enum class NativeSkillScope : std::uint8_t { user, project, temporary };
inline constexpr std::string_view native_skill_scope_words[] = {"user", "project", "temporary"};
inline constexpr json::Words native_skill_scope_table{"NativeSkillScope", native_skill_scope_words};
constexpr const json::Words& describe(json::of<NativeSkillScope>) { return native_skill_scope_table; }

enum class NativeSkillOrigin : std::uint8_t { package, top_level };
inline constexpr std::string_view native_skill_origin_words[] = {"package", "top-level"};
inline constexpr json::Words native_skill_origin_table{"NativeSkillOrigin", native_skill_origin_words};
constexpr const json::Words& describe(json::of<NativeSkillOrigin>) { return native_skill_origin_table; }

enum class NativeSkillsFailureReason : std::uint8_t {
  request_failed,
  invalid_response,
  timeout,
  transport_unavailable,
  process_exited,
};
inline constexpr std::string_view native_skills_failure_reason_words[] = {
    "request_failed", "invalid_response", "timeout", "transport_unavailable", "process_exited"};
inline constexpr json::Words native_skills_failure_reason_table{"NativeSkillsFailureReason",
                                                                native_skills_failure_reason_words};
constexpr const json::Words& describe(json::of<NativeSkillsFailureReason>) {
  return native_skills_failure_reason_table;
}

struct NativeSkillEntry {
  std::string name;
  std::optional<NativeSkillScope> scope;
  std::optional<NativeSkillOrigin> origin;
  bool operator==(const NativeSkillEntry&) const = default;
};
const json::Record& describe(json::of<NativeSkillEntry>);

namespace native_skills_report {
struct Reported {
  std::vector<NativeSkillEntry> entries;  // at most 256, in catalogue order
  bool truncated = false;
  bool operator==(const Reported&) const = default;
};
struct Failed {
  NativeSkillsFailureReason reason = NativeSkillsFailureReason::request_failed;
  bool operator==(const Failed&) const = default;
};
}  // namespace native_skills_report

// Tagged by `status`: "reported" or "failed". The variant's alternatives
// carry each form's own member table, for a holder that lays the report into
// its own object.
struct NativeSkillsReport : std::variant<native_skills_report::Reported, native_skills_report::Failed> {
  using variant::variant;
};
const json::Variant& describe(json::of<NativeSkillsReport>);

}  // namespace korvelin::vocab::channel_skills
