#pragma once
// The directory picker's routes: GET /api/v1/directory-picker (whether the
// platform offers a folder dialog), POST /api/v1/directory-picker (start a
// request; bodies of at most 1,024 bytes) and GET
// /api/v1/directory-picker/{request_id} (a request's status).
#include <memory>

#include "korvelin-web/routes/table.hpp"
#include "korvelin-web/service/directory_picker.hpp"

namespace korvelin::web::routes {

void add_directory_picker_routes(RouteTable& table, std::shared_ptr<service::directory_picker::DirectoryPicker> picker);

}  // namespace korvelin::web::routes
