#include "korvelin-application/approval.hpp"

#include "korvelin-support/json/table.hpp"
#include "korvelin-support/json/value.hpp"

namespace korvelin::application {
namespace {

using namespace json::table;

constexpr json::Field approval_fields[] = {
    field<&Approval::id>("id"),
    field<&Approval::task_id>("task_id"),  // absent or null: none; written as null
    field<&Approval::instance_id>("instance_id"),
    field<&Approval::kind>("kind"),
    field<&Approval::summary>("summary"),
    field<&Approval::payload>("payload"),  // required; null is present, not missing
    field<&Approval::decision>("decision"),
};
constexpr json::Record approval{"Approval", approval_fields, json::Unknown::skip};

}  // namespace

bool operator==(const Approval& a, const Approval& b) {
  return a.id == b.id && a.task_id == b.task_id && a.instance_id == b.instance_id && a.kind == b.kind &&
         a.summary == b.summary && a.decision == b.decision && json::strict_equal(a.payload, b.payload);
}

const json::Record& describe(json::of<Approval>) { return approval; }

}  // namespace korvelin::application
