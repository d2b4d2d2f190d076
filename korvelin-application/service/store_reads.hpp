#pragma once
// The reads that the record checks make through the service's task store
// connection, bound to that connection.
#include <string>

#include "korvelin-application/dispatch_selection.hpp"
#include "korvelin-application/side_effects.hpp"
#include "korvelin-application/sqlite/store.hpp"

namespace korvelin::application {

records::DispatchSelectionReads dispatch_selection_reads(sqlite::db::Connection& connection, std::string project_id);
records::SideEffectReads side_effect_reads(sqlite::db::Connection& connection);

}  // namespace korvelin::application
