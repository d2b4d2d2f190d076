#include <gtest/gtest.h>

#include <string>

#include "korvelin-web/routes/runtime_views.hpp"
#include "korvelin-web/tests/assembled_service.hpp"

namespace korvelin::web {
namespace {

using namespace korvelin::web::service;
using namespace korvelin::web::launch;

using RuntimeViewsService = testing::AssembledService;

TEST_F(RuntimeViewsService, WithNoProjectOpenEveryViewSaysSo) {
  launch::ServeInputs inputs;
  inputs.routes.push_back(routes::runtime_view_routes);
  ASSERT_TRUE(start(std::move(inputs))) << failure_->receipt_message();
  for (std::string_view target : {"/api/v1/projects/proj/native-background",
                                  "/api/v1/projects/proj/tasks/t-1/runs/r-1/native-quota",
                                  "/api/v1/projects/proj/process-resources"}) {
    SCOPED_TRACE(std::string(target));
    const auto answer = call("GET", target);
    EXPECT_EQ(answer.result_int(), 409);
    EXPECT_EQ(answer.body(), R"({"error":{"code":"invalid_transition","message":"请先打开此项目。"}})");
    EXPECT_EQ(answer["x-frame-options"], "DENY");
  }
}

}  // namespace
}  // namespace korvelin::web
