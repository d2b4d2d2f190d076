#pragma once
// The stored records of independent review: who acted, the frozen source of
// a review, the request, a task's review setting, the command record that
// answers a repeated setting change or request, and the reviewer's report
// with its findings. Each is the `record` of an `execution_control_records`
// row; the canonical texts inside command records are compared byte for
// byte, so every nested record keeps its own member order.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvelin-application/execution_policy.hpp"
#include "korvelin-application/materials.hpp"
#include "korvelin-domain/task_records.hpp"
#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::independent_review {

namespace review_actor {
struct User {
  bool operator==(const User&) const = default;
};
struct Coordinator {
  std::string instance_id;
  bool operator==(const Coordinator&) const = default;
};
struct Executor {
  std::string instance_id;
  bool operator==(const Executor&) const = default;
};
}  // namespace review_actor

// Tagged by `role`: "user" alone, or "coordinator" / "executor" followed by
// `instance_id`. Other members are skipped.
struct IndependentReviewActor : std::variant<review_actor::User, review_actor::Coordinator, review_actor::Executor> {
  using variant::variant;
};
const json::Variant& describe(json::of<IndependentReviewActor>);

// Members that these records do not declare are skipped on reading.
struct IndependentReviewMaterial {
  application::MaterialRef material;
  std::string title;
  std::string kind;
  std::string use_as;
  bool operator==(const IndependentReviewMaterial&) const = default;
};
const json::Record& describe(json::of<IndependentReviewMaterial>);

// The submission under review, frozen when the review was asked for.
struct IndependentReviewSource {
  std::string task_id;
  std::string task_version;  // decimal text
  std::uint32_t revision = 0;
  std::string submission_id;
  std::string run_id;
  std::string instance_id;
  std::optional<std::string> coordinator_id;
  domain::Requirements requirements;
  std::string summary;
  std::vector<std::string> artifacts;
  std::vector<std::string> checks;
  std::vector<std::string> remaining_work;
  std::string outcome;
  std::vector<application::MaterialRef> materials;
  std::vector<IndependentReviewMaterial> material_details;
  std::vector<std::string> implementation_instances;
  bool operator==(const IndependentReviewSource&) const = default;
};
const json::Record& describe(json::of<IndependentReviewSource>);

// All thirteen members are always written, none as null.
struct IndependentReviewRequest {
  std::string id;
  std::string command_id;
  IndependentReviewSource source;
  std::string reviewer_instance_id;
  std::string setting_version;  // decimal text
  std::string review_task_id;
  IndependentReviewActor requested_by;
  std::string requested_at_ms;  // decimal text
  std::optional<std::string> receiver_coordinator_id;
  std::string creation_command;
  std::optional<application::DispatchRuleRef> rule_ref;
  bool rule_exception = false;
  std::optional<json::Value> creation_result;  // none until the creation has run
  bool operator==(const IndependentReviewRequest&) const = default;
};
const json::Record& describe(json::of<IndependentReviewRequest>);

// A task without a stored setting behaves as the default value: version
// "0", off, no reviewer.
struct IndependentReviewSetting {
  std::string version = "0";  // decimal text
  bool enabled = false;
  std::optional<std::string> reviewer_instance_id;
  std::optional<IndependentReviewActor> changed_by;
  std::optional<std::string> changed_at_ms;  // decimal text
  std::string change_note;
  bool operator==(const IndependentReviewSetting&) const = default;
};
const json::Record& describe(json::of<IndependentReviewSetting>);

namespace review_command {
struct Setting {
  std::string canonical;
  IndependentReviewSetting setting;  // as the command stored it
  bool operator==(const Setting&) const = default;
};
struct Request {
  std::string canonical;
  std::string review_id;
  bool operator==(const Request&) const = default;
};
}  // namespace review_command

// The record of an accepted setting change or review request, kept under
// its command id. Tagged by `kind`: "setting" or "request".
struct ReviewCommand : std::variant<review_command::Setting, review_command::Request> {
  using variant::variant;
};
const json::Variant& describe(json::of<ReviewCommand>);

enum class IndependentReviewRecommendation : std::uint8_t { accept, needs_evidence, rework };
inline constexpr std::string_view independent_review_recommendation_words[] = {"accept", "needs_evidence", "rework"};
inline constexpr json::Words independent_review_recommendation_table{"IndependentReviewRecommendation",
                                                                     independent_review_recommendation_words};
constexpr const json::Words& describe(json::of<IndependentReviewRecommendation>) {
  return independent_review_recommendation_table;
}

enum class IndependentReviewSeverity : std::uint8_t { critical, major, minor, info };
inline constexpr std::string_view independent_review_severity_words[] = {"critical", "major", "minor", "info"};
inline constexpr json::Words independent_review_severity_table{"IndependentReviewSeverity",
                                                               independent_review_severity_words};
constexpr const json::Words& describe(json::of<IndependentReviewSeverity>) { return independent_review_severity_table; }

// Refuses members it does not know.
struct IndependentReviewFinding {
  IndependentReviewSeverity severity = IndependentReviewSeverity::info;
  std::string issue;
  std::vector<std::string> evidence;
  std::string suggestion;
  bool operator==(const IndependentReviewFinding&) const = default;

  // The length of the compact text, as the report check limits it.
  static std::size_t measure(const IndependentReviewFinding& finding);
};
const json::Record& describe(json::of<IndependentReviewFinding>);

// The most bytes that one finding may take written; one more makes the
// report invalid.
inline constexpr std::size_t max_review_finding_bytes = 16384;

// Members it does not declare are skipped; the last two are written as
// null when none.
struct IndependentReviewReport {
  std::string command_id;
  std::string review_id;
  std::string reviewer_instance_id;
  std::string review_run_id;
  std::uint32_t review_revision = 0;
  std::string reported_at_ms;  // decimal text
  std::string source_turn_id;
  IndependentReviewRecommendation recommendation = IndependentReviewRecommendation::accept;
  std::string summary;
  std::vector<IndependentReviewFinding> findings;
  std::optional<std::string> submission_id;
  std::optional<json::Value> submission_result;
  bool operator==(const IndependentReviewReport&) const = default;
};
const json::Record& describe(json::of<IndependentReviewReport>);

}  // namespace korvelin::collab::independent_review
