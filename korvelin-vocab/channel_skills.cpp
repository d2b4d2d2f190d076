#include "korvelin-vocab/channel_skills.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::vocab::channel_skills {
namespace {

using namespace json::table;
using json::Alt;
using json::Field;
using json::Record;
using json::Unknown;
using json::Variant;

constexpr Field skill_entry_fields[] = {
    field<&NativeSkillEntry::name>("name"),
    field<&NativeSkillEntry::scope>("scope"),
    field<&NativeSkillEntry::origin>("origin"),
};
constexpr Record skill_entry{"NativeSkillEntry", skill_entry_fields, Unknown::skip};

namespace nsr = native_skills_report;
constexpr Field reported_fields[] = {
    field<&nsr::Reported::entries>("entries"),
    field<&nsr::Reported::truncated>("truncated"),
};
constexpr Record reported_form{"Reported", reported_fields, Unknown::skip, "NativeSkillsReport"};
constexpr Field failed_fields[] = {field<&nsr::Failed::reason>("reason")};
constexpr Record failed_form{"Failed", failed_fields, Unknown::skip, "NativeSkillsReport"};
constexpr Alt report_alts[] = {
    record<NativeSkillsReport, nsr::Reported>("reported", reported_form),
    record<NativeSkillsReport, nsr::Failed>("failed", failed_form),
};
constexpr Variant skills_report{"NativeSkillsReport", internal("status"), report_alts};

}  // namespace

const json::Record& describe(json::of<NativeSkillEntry>) { return skill_entry; }
const json::Variant& describe(json::of<NativeSkillsReport>) { return skills_report; }

}  // namespace korvelin::vocab::channel_skills
