#pragma once
// The routes under /api/v1/service: the status (also the shutdown preview),
// the build information, and the shutdown request, finish and retry. The
// shutdown routes take request bodies of at most 128 KiB.
#include <cstddef>
#include <memory>

#include "korvelin-web/routes/table.hpp"
#include "korvelin-web/service/open_projects_view.hpp"
#include "korvelin-web/service/service_state.hpp"

namespace korvelin::web::routes {

inline constexpr std::size_t kServiceBodyLimit = 131'072;

// The table's pool serves the status preview and the shutdown work.
void add_service_routes(RouteTable& table, std::shared_ptr<service::ServiceState> state,
                        std::shared_ptr<service::OpenProjectsView> projects);

}  // namespace korvelin::web::routes
