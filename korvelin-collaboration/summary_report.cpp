#include "korvelin-collaboration/summary_report.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "korvelin-support/json/table.hpp"
#include "korvelin-support/json/value.hpp"

namespace korvelin::collab {
namespace {

using namespace json::table;

constexpr std::array<std::string_view, 7> status_words{"awaiting_result", "pending", "applied",   "partial",
                                                       "invalid",         "failed",  "incomplete"};
constexpr json::Words status{"SummaryReportStatus", status_words};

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

bool operator==(const SummaryReport& a, const SummaryReport& b) {
  return a.turn_id == b.turn_id && a.status == b.status && a.sequence == b.sequence &&
         a.coordinator_id == b.coordinator_id && a.summary == b.summary && a.detail == b.detail &&
         json::strict_equal(a.context, b.context) && a.result_observed == b.result_observed &&
         a.native_success == b.native_success &&
         std::equal(a.decisions.begin(), a.decisions.end(), b.decisions.begin(), b.decisions.end(),
                    [](const json::Value& x, const json::Value& y) { return json::strict_equal(x, y); });
}

const json::Words& describe(json::of<SummaryReportStatus>) { return status; }
const json::Record& describe(json::of<SummaryReport>) { return report; }

}  // namespace korvelin::collab
