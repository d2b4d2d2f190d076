#include "korvelin-collaboration/summary/summary_report.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "korvelin-support/json/table.hpp"
#include "korvelin-support/json/value.hpp"

namespace korvelin::collab::summary {
namespace {

using namespace json::table;

constexpr std::array<std::string_view, 7> status_words{"awaiting_result", "pending", "applied",   "partial",
                                                       "invalid",         "failed",  "incomplete"};
constexpr json::Words status{"SummaryReportStatus", status_words};

constexpr json::Field context_fields[] = {
    field<&SummaryContext::id>("id"),
    field<&SummaryContext::session_id>("session_id"),
    field<&SummaryContext::attempt_id>("attempt_id"),
    field<&SummaryContext::input_ids>("input_ids"),
    field<&SummaryContext::questions>("questions"),
    field<&SummaryContext::reviews>("reviews"),
    field<&SummaryContext::evidence>("evidence"),
    field<&SummaryContext::material_ids>("material_ids", defaulted),
};
constexpr json::Record context{"SummaryContext", context_fields, json::Unknown::skip};

constexpr std::array<std::string_view, 6> decision_state_words{"pending", "applied",  "superseded",
                                                               "stale",   "rejected", "unanswered"};
constexpr json::Words decision_state{"SummaryDecisionState", decision_state_words};

constexpr json::Alt subject_alts[] = {
    newtype<DecisionSubject, decision_subject::Answer, &decision_subject::Answer::text>("Answer"),
    newtype<DecisionSubject, domain::Review>("Review"),
};
constexpr json::Variant subject{"DecisionSubject", external(), subject_alts};

constexpr json::Field attempt_fields[] = {
    field<&ReviewAttempt::command_id>("command_id"),
    field<&ReviewAttempt::expected_version>("expected_version"),
};
constexpr json::Record attempt{"ReviewAttempt", attempt_fields, json::Unknown::skip};

// In the positional form only `attempts` may be left off the end.
constexpr json::Field decision_fields[] = {
    field<&SummaryDecision::id>("id"),
    field<&SummaryDecision::question_id>("question_id"),
    field<&SummaryDecision::task_id>("task_id"),
    field<&SummaryDecision::submission_id>("submission_id"),
    field<&SummaryDecision::revision>("revision"),
    field<&SummaryDecision::outcome>("outcome"),
    field<&SummaryDecision::state>("state"),
    field<&SummaryDecision::detail>("detail"),
    field<&SummaryDecision::action>("action"),
    field<&SummaryDecision::attempts>("attempts", defaulted),
};
constexpr json::Record decision{"SummaryDecision", decision_fields, json::Unknown::skip};

constexpr json::Field report_fields[] = {
    field<&SummaryReport::turn_id>("turn_id"),
    field<&SummaryReport::status>("status"),
    field<&SummaryReport::sequence>("sequence"),
    field<&SummaryReport::coordinator_id>("coordinator_id"),
    field<&SummaryReport::summary>("summary"),
    field<&SummaryReport::detail>("detail"),
    field<&SummaryReport::context>("context"),
    field<&SummaryReport::result_observed>("result_observed", defaulted),
    field<&SummaryReport::native_success>("native_success"),
    field<&SummaryReport::decisions>("decisions"),
};
constexpr json::Record report{"SummaryReport", report_fields, json::Unknown::skip};

}  // namespace

namespace {

bool same_values(const std::map<std::string, json::Value>& a, const std::map<std::string, json::Value>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.first == y.first && json::strict_equal(x.second, y.second);
  });
}

}  // namespace

bool operator==(const SummaryContext& a, const SummaryContext& b) {
  return a.id == b.id && a.session_id == b.session_id && a.attempt_id == b.attempt_id && a.input_ids == b.input_ids &&
         a.questions == b.questions && a.reviews == b.reviews && same_values(a.evidence, b.evidence) &&
         a.material_ids == b.material_ids;
}

const json::Record& describe(json::of<SummaryContext>) { return context; }
const json::Words& describe(json::of<SummaryDecisionState>) { return decision_state; }
const json::Record& describe(json::of<SummaryDecision>) { return decision; }
const json::Variant& describe(json::of<DecisionSubject>) { return subject; }
const json::Record& describe(json::of<ReviewAttempt>) { return attempt; }
const json::Words& describe(json::of<SummaryReportStatus>) { return status; }
const json::Record& describe(json::of<SummaryReport>) { return report; }

}  // namespace korvelin::collab::summary
