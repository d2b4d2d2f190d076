#include <gtest/gtest.h>

#include <string>

#include "korvelin-web/server/json_body.hpp"

namespace korvelin::web::server::json_body {
namespace {

TEST(JsonBody, MediaTypesThatDeclareJson) {
  struct Row {
    std::string_view value;
    bool json;
  };
  const Row rows[] = {
      {"application/json", true},
      {"Application/JSON", true},
      {"application/json; charset=utf-8", true},
      {"application/json;charset=\"utf-8\"", true},
      {"application/json ; charset=utf-8 ; q=1", true},
      {"application/problem+json", true},
      {"application/vnd.korvelin+JSON", true},
      {"application/json;", true},
      {"\tapplication/json", true},
      {"", false},
      {"text/plain", false},
      {"text/json", false},
      {"application/jsonx", false},
      {"application/+json", false},
      {"application", false},
      {"application/json; charset", false},
      {"application/json; charset=\"utf-8", false},
      {"application/json charset=utf-8", false},
      {"application/json\x7F", false},
      {"application/json; name=\xC3\xA9", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.value));
    EXPECT_EQ(is_json_media_type(row.value), row.json);
  }
}

}  // namespace
}  // namespace korvelin::web::server::json_body
