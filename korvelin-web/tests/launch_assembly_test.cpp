// The assembled service, in process: what `serve` publishes, the layers in
// their order over real HTTP, and what a failed start leaves behind.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "korvelin-vocab/workspace/owner_locks.hpp"
#include "korvelin-support/hex.hpp"
#include "korvelin-support/json/value.hpp"
#include "korvelin-web/server/security.hpp"
#include "korvelin-web/launch/assembly.hpp"
#include "korvelin-web/routes/table.hpp"
#include "server_test_support.hpp"

namespace korvelin::web::launch {
namespace {

using namespace web::testing;
using server::Request;
using server::Response;
using server::Runtime;
namespace asio = boost::asio;
namespace http = server::http;

class Serve : public ::testing::Test {
 protected:
  Serve() {
    ::setenv("KORVELIN_WORKSPACE_LOCKS_DIR", (dir_.path() / "locks").c_str(), 1);
    config_.workspace = dir_.path() / "work";
    config_.private_state = dir_.path() / "state" / "proj";
    config_.project_id = "proj";
    config_.web_dir = dir_.path() / "web";
    config_.ready_file = config_.private_state / "ready.json";
    config_.port = 0;
    stdfs::create_directories(config_.workspace);
    stdfs::create_directories(config_.private_state);
    write_file(config_.web_dir / "index.html", "<html>workbench</html>");
    runtime_.start();
  }
  ~Serve() override { runtime_.stop(); }

  std::string token_request(std::string_view method, std::string_view target, std::uint16_t port,
                            std::string_view body = {}) {
    return request_text(method, target,
                        {"Host: 127.0.0.1:" + std::to_string(port), "Authorization: Bearer " + token_},
                        body);
  }

  TempDir dir_;
  LaunchConfig config_;
  Runtime runtime_{2, 16};
  std::string token_;
};

TEST_F(Serve, PublishesTheReadyFileAndTheServiceRecordAndServes) {
  {
    auto service = serve(runtime_, config_, {});
    ASSERT_TRUE(service) << service.error().receipt_message();
    service->start_accepting();
    const std::uint16_t port = service->port();
    ASSERT_NE(port, 0);
    token_ = service->launch_token();
    EXPECT_TRUE(support::hex::is_lower_hex(token_, 64));
    EXPECT_EQ(service->launch_url(), "http://127.0.0.1:" + std::to_string(port) + "/#token=" + token_);
    EXPECT_EQ(service->tool_call_url(), "http://127.0.0.1:" + std::to_string(port) + "/api/bridge/v1");

    const auto ready = read_file(*config_.ready_file);
    EXPECT_EQ(ready, R"({"url":")" + service->launch_url() + R"(","project_id":"proj","workspace":")" +
                         config_.workspace.native() + R"(","service_id":")" + service->service_id() + R"("})");
    const auto record = json::parse_value(read_file(config_.private_state / "web-service.json"));
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["schema_version"], 1);
    EXPECT_EQ((*record)["service_id"], service->service_id());
    EXPECT_EQ((*record)["ready_file"], config_.ready_file->native());
    EXPECT_EQ((*record)["web_dir"], config_.web_dir.native());
    EXPECT_EQ((*record)["pid"], ::getpid());

    RawClient client(port);
    auto answer = client.exchange(token_request("GET", "/api/v1/service/build", port));
    EXPECT_EQ(answer.result_int(), 200);
    EXPECT_NE(answer.body().find(service->service_id()), std::string::npos);
    EXPECT_EQ(answer["cache-control"], "no-store");
    answer = client.exchange(request_text("GET", "/api/v1/service/build", {"Host: 127.0.0.1:" + std::to_string(port)}));
    EXPECT_EQ(answer.result_int(), 401);
    answer = client.exchange(request_text("GET", "/", {"Host: 127.0.0.1:" + std::to_string(port)}));
    EXPECT_EQ(answer.body(), "<html>workbench</html>");
    // The service's own small routes are assembled too.
    for (const char* target : {"/api/v1/service", "/api/v1/service/concurrency", "/api/v1/directory-picker"}) {
      EXPECT_EQ(client.exchange(token_request("GET", target, port)).result_int(), 200) << target;
    }
    answer = client.exchange(token_request("GET", "/api/v1/nowhere", port));
    EXPECT_EQ(answer.result_int(), 404);
    EXPECT_NE(answer.body().find("not_found"), std::string::npos);
    answer = client.exchange(token_request("POST", "/api/v1/service/shutdown", port, "{not json"));
    EXPECT_EQ(answer.result_int(), 400);
    EXPECT_NE(answer.body().find("invalid_request"), std::string::npos);
    answer = client.exchange(token_request("PUT", "/api/v1/anything", port, std::string(131'073, 'x')));
    EXPECT_EQ(answer.result_int(), 400);

    // The workspace is owned while the service lives.
    EXPECT_FALSE(vocab::workspace::acquire_owner_locks(config_.workspace, config_.private_state, "proj"));
    service->listener()->close();
  }
  // Dropped: the ready file is gone, the record stays, the workspace is free.
  EXPECT_FALSE(stdfs::exists(*config_.ready_file));
  EXPECT_TRUE(stdfs::exists(config_.private_state / "web-service.json"));
  EXPECT_TRUE(vocab::workspace::acquire_owner_locks(config_.workspace, config_.private_state, "proj"));
}

TEST_F(Serve, ApiOnlyServiceAnswersEveryOtherPathWithAnEmpty404) {
  config_.web_dir.clear();
  config_.ready_file.reset();
  auto service = serve(runtime_, config_, {});
  ASSERT_TRUE(service);
  service->start_accepting();
  // Without a configured ready file the default name holds the service id.
  EXPECT_EQ(service->ready_file(), config_.private_state / ("web-ready-" + service->service_id() + ".json"));
  EXPECT_TRUE(stdfs::exists(service->ready_file()));
  const auto record = json::parse_value(read_file(config_.private_state / "web-service.json"));
  EXPECT_EQ((*record)["web_dir"], "");
  RawClient client(service->port());
  const auto answer =
      client.exchange(request_text("GET", "/index.html", {"Host: 127.0.0.1:" + std::to_string(service->port())}));
  EXPECT_EQ(answer.result_int(), 404);
  EXPECT_TRUE(answer.body().empty());
  EXPECT_EQ(answer["x-frame-options"], "DENY");
  service->listener()->close();
}

TEST_F(Serve, RoutesOfFurtherAreasJoinBehindTheLayers) {
  ServeInputs inputs;
  inputs.routes.push_back([](routes::RouteTable& table, const routes::RouteContext&) {
    table.add(routes::Route<>{
        .method = http::verb::get,
        .pattern = "/api/v1/extra/{name}",
        .handler = [](const routes::Request<routes::NoBody>& request) -> std::expected<routes::Reply, service::ServiceError> {
          return routes::Reply::json(http::status::ok, std::string(R"(")") + std::string(request.param("name")) + R"(")");
        }});
  });
  auto service = serve(runtime_, config_, std::move(inputs));
  ASSERT_TRUE(service);
  service->start_accepting();
  token_ = service->launch_token();
  RawClient client(service->port());
  EXPECT_EQ(client.exchange(token_request("GET", "/api/v1/extra/a%20b", service->port())).body(), R"("a b")");
  EXPECT_EQ(client.exchange(request_text("GET", "/api/v1/extra/x", {"Host: 127.0.0.1:" + std::to_string(service->port())}))
                .result_int(),
            401);
  service->listener()->close();
}

TEST_F(Serve, APortInUseFailsBeforeAnythingIsPublished) {
  boost::asio::io_context io;
  asio::ip::tcp::acceptor holder(io, {asio::ip::address_v4::loopback(), 0});
  config_.port = holder.local_endpoint().port();
  const auto service = serve(runtime_, config_, {});
  ASSERT_FALSE(service);
  EXPECT_EQ(service.error().kind(), StartupError::ListenFailed);
  EXPECT_FALSE(stdfs::exists(*config_.ready_file));
  EXPECT_TRUE(vocab::workspace::acquire_owner_locks(config_.workspace, config_.private_state, "proj"));
}

TEST_F(Serve, StartUpRefusals) {
  {
    auto held = vocab::workspace::acquire_owner_locks(config_.workspace, config_.private_state, "proj");
    ASSERT_TRUE(held);
    const auto service = serve(runtime_, config_, {});
    ASSERT_FALSE(service);
    EXPECT_EQ(service.error(), StartupError::workspace("another Lab owner already holds this workspace"));
  }
  stdfs::remove(config_.web_dir / "index.html");
  auto service = serve(runtime_, config_, {});
  ASSERT_FALSE(service);
  EXPECT_EQ(service.error().kind(), StartupError::InvalidWebDirectory);
  write_file(config_.web_dir / "index.html", "x");
  write_file(*config_.ready_file, "left by a crash");
  service = serve(runtime_, config_, {});
  ASSERT_FALSE(service);
  EXPECT_EQ(service.error().kind(), StartupError::ReadyFileExists);
}

}  // namespace
}  // namespace korvelin::web::launch
