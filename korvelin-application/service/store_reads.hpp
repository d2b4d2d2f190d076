#pragma once
// The reads that the dispatch-selection checks make through the service's
// task store connection, bound to that connection (the side-effect reads
// belong to the store: sqlite::side_effect_reads).
#include <string>

#include "korvelin-application/dispatch_selection.hpp"
#include "korvelin-application/sqlite/store.hpp"

namespace korvelin::application {

records::DispatchSelectionReads dispatch_selection_reads(sqlite::db::Connection& connection, std::string project_id);

}  // namespace korvelin::application
