#include "korvelin-vocab/quota.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::vocab::quota {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

constexpr Field utilization_fields[] = {
    field<&NativeQuotaUtilization::value>("value"),
    field<&NativeQuotaUtilization::scale>("scale"),
};
constexpr Record utilization{"NativeQuotaUtilization", utilization_fields, Unknown::skip};

constexpr Field update_fields[] = {
    field<&NativeQuotaWindowUpdate::utilization>("utilization"),
    field<&NativeQuotaWindowUpdate::duration_minutes>("duration_minutes"),
    field<&NativeQuotaWindowUpdate::reset_at_ms>("reset_at_ms"),
    field<&NativeQuotaWindowUpdate::status>("status"),
};
constexpr Record window_update{"NativeQuotaWindowUpdate", update_fields, Unknown::skip};

constexpr Field credits_fields[] = {
    field<&NativeQuotaCredits::has_credits>("has_credits"),
    field<&NativeQuotaCredits::unlimited>("unlimited"),
    field<&NativeQuotaCredits::balance>("balance"),
};
constexpr Record credits{"NativeQuotaCredits", credits_fields, Unknown::skip};

}  // namespace

const json::Record& describe(json::of<NativeQuotaUtilization>) { return utilization; }
const json::Record& describe(json::of<NativeQuotaWindowUpdate>) { return window_update; }
const json::Record& describe(json::of<NativeQuotaCredits>) { return credits; }

}  // namespace korvelin::vocab::quota
