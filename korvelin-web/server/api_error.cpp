#include "korvelin-web/server/api_error.hpp"


#include "korvelin-support/json/writer.hpp"

namespace korvelin::web::server::api_error {

void write_body(std::string& out, const ApiErrorBody& body) {
  out += R"({"error":{"code":)";
  json::write_string(out, body.code);
  out += R"(,"message":)";
  json::write_string(out, body.message);
  out += "}}";
}

Response into_response(const ApiErrorBody& body) {
  std::string text;
  text.reserve(48 + body.code.size() + body.message.size());
  write_body(text, body);
  return Response::json(static_cast<http::status>(body.status), std::move(text));
}

}  // namespace korvelin::web::server::api_error
