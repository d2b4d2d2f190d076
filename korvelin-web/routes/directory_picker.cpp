#include "korvelin-web/routes/directory_picker.hpp"

namespace korvelin::web::routes {
namespace {

namespace picker_ns = service::directory_picker;

std::expected<Reply, ServiceError> picker_reply(const std::expected<picker_ns::PickerRequest, ServiceError>& request) {
  if (!request) return std::unexpected(request.error());
  return json_reply(*request);
}

}  // namespace

void add_directory_picker_routes(RouteTable& table, std::shared_ptr<picker_ns::DirectoryPicker> picker) {
  table.add(Route<>{.method = http::verb::get,
                    .pattern = "/api/v1/directory-picker",
                    .handler = [picker](const Request<NoBody>&) -> std::expected<Reply, ServiceError> {
                      return json_reply(picker_ns::PickerSupport{picker->dialog().available()});
                    }});
  table.add(Route<picker_ns::StartRequest>{
      .method = http::verb::post,
      .pattern = "/api/v1/directory-picker",
      .body_limit = picker_ns::kBodyLimit,
      .handler = [picker](const Request<picker_ns::StartRequest>& request) { return picker_reply(picker->pick(request.body)); }});
  table.add(Route<>{.method = http::verb::get,
                    .pattern = "/api/v1/directory-picker/{request_id}",
                    .handler = [picker](const Request<NoBody>& request) {
                      return picker_reply(picker->status(request.param("request_id")));
                    }});
}

}  // namespace korvelin::web::routes
