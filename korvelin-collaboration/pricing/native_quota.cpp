#include "korvelin-collaboration/pricing/native_quota.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::pricing {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

constexpr Field notice_fields[] = {
    field<&NativeQuotaResetNotice::message_id>("message_id"),
    field<&NativeQuotaResetNotice::notified_at_ms>("notified_at_ms"),
};
constexpr Record reset_notice{"NativeQuotaResetNotice", notice_fields, Unknown::skip};

constexpr Field window_fields[] = {
    field<&NativeQuotaWindow::update>({}, flatten),
    field<&NativeQuotaWindow::observed_at_ms>("observed_at_ms"),
    field<&NativeQuotaWindow::reset_notice>("reset_notice", omit_if_none),
    field<&NativeQuotaWindow::reset_retired_at_ms>("reset_retired_at_ms", omit_if_none),
};
constexpr Record window{"NativeQuotaWindow", window_fields, Unknown::skip};

constexpr Field overage_fields[] = {
    field<&NativeQuotaOverage::window>("window"),
    field<&NativeQuotaOverage::in_use>("in_use"),
    field<&NativeQuotaOverage::disabled_reason>("disabled_reason"),
};
constexpr Record overage{"NativeQuotaOverage", overage_fields, Unknown::skip};

constexpr Field bucket_fields[] = {
    field<&NativeQuotaBucket::bucket_key>("bucket_key"),
    field<&NativeQuotaBucket::bucket_id>("bucket_id"),
    field<&NativeQuotaBucket::limit_name>("limit_name"),
    field<&NativeQuotaBucket::model_alias>("model_alias"),
    field<&NativeQuotaBucket::plan_type>("plan_type"),
    field<&NativeQuotaBucket::primary>("primary"),
    field<&NativeQuotaBucket::secondary>("secondary"),
    field<&NativeQuotaBucket::credits>("credits"),
    field<&NativeQuotaBucket::spend_control_reached>("spend_control_reached"),
    field<&NativeQuotaBucket::reached_type>("reached_type"),
    field<&NativeQuotaBucket::overage>("overage"),
    field<&NativeQuotaBucket::surpassed_threshold>("surpassed_threshold"),
    field<&NativeQuotaBucket::observed_at_ms>("observed_at_ms"),
};
constexpr Record bucket{"NativeQuotaBucket", bucket_fields, Unknown::skip};

constexpr Field evidence_fields[] = {
    field<&NativeQuotaEvidence::source>("source"),
    field<&NativeQuotaEvidence::incomplete>("incomplete"),
    field<&NativeQuotaEvidence::buckets>("buckets"),
    field<&NativeQuotaEvidence::recent_events>("recent_events", defaulted, omit_if_empty),
};
constexpr Record evidence{"NativeQuotaEvidence", evidence_fields, Unknown::skip};

}  // namespace

const json::Record& describe(json::of<NativeQuotaResetNotice>) { return reset_notice; }
const json::Record& describe(json::of<NativeQuotaWindow>) { return window; }
const json::Record& describe(json::of<NativeQuotaOverage>) { return overage; }
const json::Record& describe(json::of<NativeQuotaBucket>) { return bucket; }
const json::Record& describe(json::of<NativeQuotaEvidence>) { return evidence; }

}  // namespace korvelin::collab::pricing
