#include "korvelin-collaboration/lab_state/coordinator.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::lab_state {
namespace {

using namespace json::table;

constexpr json::Field coordinator_fields[] = {
    field<&Coordinator::instance_id>("instance_id"),
    field<&Coordinator::session_id>("session_id"),
};
constexpr json::Record coordinator{"Coordinator", coordinator_fields, json::Unknown::skip};

}  // namespace

const json::Record& describe(json::of<Coordinator>) { return coordinator; }

}  // namespace korvelin::collab::lab_state
