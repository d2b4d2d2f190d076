#pragma once
// The whole service assembled in process on 127.0.0.1 with an ephemeral port,
// for tests that speak to a route through the guard layer and the stopping
// gate, with the launch token.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "korvelin-web/launch/assembly.hpp"
#include "korvelin-web/tests/server_test_support.hpp"

namespace korvelin::web::testing {

class AssembledService : public ::testing::Test {
 protected:
  AssembledService() {
    ::setenv("KORVELIN_WORKSPACE_LOCKS_DIR", (dir_.path() / "locks").c_str(), 1);
    config_.workspace = dir_.path() / "work";
    config_.private_state = dir_.path() / "state" / "proj";
    config_.project_id = "proj";
    config_.port = 0;
    stdfs::create_directories(config_.workspace);
    stdfs::create_directories(config_.private_state);
    runtime_.start();
  }
  ~AssembledService() override {
    if (service_) service_->listener()->close();
    service_.reset();
    runtime_.stop();
  }

  // Serves with `inputs`; false (with the failure kept) when the start fails.
  bool start(launch::ServeInputs inputs = {}) {
    auto served = launch::serve(runtime_, config_, std::move(inputs));
    if (!served) {
      failure_ = served.error();
      return false;
    }
    service_ = std::move(*served);
    service_->start_accepting();
    return true;
  }

  Answer call(std::string_view method, std::string_view target, std::string_view body = {},
              std::string_view content_type = "application/json") {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(service_->port());
    std::vector<std::string> lines{host, "Authorization: Bearer " + service_->launch_token()};
    if (!body.empty()) lines.push_back("Content-Type: " + std::string(content_type));
    RawClient client(service_->port());
    return client.exchange(request_text(method, target, std::move(lines), body), method == "HEAD");
  }

  TempDir dir_;
  launch::LaunchConfig config_;
  server::Runtime runtime_{2, 16};
  std::optional<launch::RunningService> service_;
  std::optional<launch::StartupError> failure_;
};

}  // namespace korvelin::web::testing
