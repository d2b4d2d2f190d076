#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "korvelin-vocab/desktop_origins.hpp"
#include "korvelin-web/server/security.hpp"

namespace korvelin::web::server::security {
namespace {

using server::Request;
using server::Response;
namespace http = server::http;

const std::string kToken(64, 'a');
const std::string kHost = "127.0.0.1:4000";
const std::string kDesktop(vocab::kDesktopHttpsOrigin);

struct Header {
  std::string name;
  std::string value;
};

Request make_request(http::verb method, std::string_view target, const std::vector<Header>& headers) {
  server::RequestHead head;
  head.method(method);
  head.target(target);
  head.version(11);
  for (const auto& h : headers) head.insert(h.name, h.value);
  return Request(std::move(head), std::string());
}

Response run_guard(Request& request) {
  boost::asio::io_context io;
  const server::Handler inner = [](Request&) -> server::asio::awaitable<Response> {
    co_return Response::text(http::status::ok, "text/plain", "inner");
  };
  const auto guarded = server::with_layer(inner, guard_layer(SecurityState::for_port(4000, kToken)));
  auto future = boost::asio::co_spawn(io, guarded(request), boost::asio::use_future);
  io.run();
  return future.get();
}

std::string code_of(const Response& response) {
  if (response.body == "inner") return "pass";
  const auto start = response.body.find(R"("code":")");
  if (start == std::string::npos) return response.body.empty() ? "empty" : response.body;
  const auto from = start + 8;
  return response.body.substr(from, response.body.find('"', from) - from);
}

struct Case {
  const char* name;
  http::verb method;
  std::string target;
  std::vector<Header> headers;
  int status;
  std::string code;
};

TEST(RequestGate, AdmitsAndRefusesAsTheRulesSay) {
  const Header host{"Host", kHost};
  const Header bearer{"Authorization", "Bearer " + kToken};
  const std::vector<Case> cases{
      {"own host, no token needed for files", http::verb::get, "/", {host}, 200, "pass"},
      {"localhost is refused", http::verb::get, "/", {{"Host", "localhost:4000"}}, 403, "forbidden"},
      {"another port is refused", http::verb::get, "/", {{"Host", "127.0.0.1:4001"}}, 403, "forbidden"},
      {"no host", http::verb::get, "/", {}, 403, "forbidden"},
      {"api with token", http::verb::get, "/api/v1/service", {host, bearer}, 200, "pass"},
      {"api without token", http::verb::get, "/api/v1/service", {host}, 401, "authentication_required"},
      {"scheme in lower case", http::verb::get, "/api/v1/service", {host, {"Authorization", "bearer " + kToken}}, 401,
       "authentication_required"},
      {"two spaces", http::verb::get, "/api/v1/service", {host, {"Authorization", "Bearer  " + kToken}}, 401,
       "authentication_required"},
      {"wrong token", http::verb::get, "/api/v1/service", {host, {"Authorization", "Bearer " + std::string(64, 'b')}},
       401, "authentication_required"},
      {"token in the query does not count", http::verb::get, "/api/v1/service?token=" + kToken, {host}, 401,
       "authentication_required"},
      {"two authorization headers", http::verb::get, "/api/v1/service", {host, bearer, bearer}, 403, "forbidden"},
      {"two origins", http::verb::get, "/", {host, {"Origin", "http://" + kHost}, {"Origin", "http://" + kHost}}, 403,
       "forbidden"},
      {"origin with a byte above 126", http::verb::get, "/", {host, {"Origin", "http://x\xc3\xa9"}}, 403, "forbidden"},
      {"own origin", http::verb::get, "/api/v1/service", {host, bearer, {"Origin", "http://" + kHost}}, 200, "pass"},
      {"foreign origin", http::verb::get, "/api/v1/service", {host, bearer, {"Origin", "http://evil.example"}}, 403,
       "forbidden"},
      {"desktop origin cross-site on the api", http::verb::get, "/api/v1/service",
       {host, bearer, {"Origin", kDesktop}, {"Sec-Fetch-Site", "cross-site"}}, 200, "pass"},
      {"desktop origin on a file path", http::verb::get, "/", {host, {"Origin", kDesktop}}, 403, "forbidden"},
      {"same-site is not accepted", http::verb::get, "/", {host, {"Sec-Fetch-Site", "same-site"}}, 403, "forbidden"},
      {"fetch site none", http::verb::get, "/", {host, {"Sec-Fetch-Site", "none"}}, 200, "pass"},
      {"cross-site without the desktop", http::verb::get, "/", {host, {"Sec-Fetch-Site", "cross-site"}}, 403,
       "forbidden"},
      {"sandbox frame from the desktop", http::verb::get, "/sandbox/html/r1",
       {host, {"Origin", kDesktop}, {"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Dest", "IFrame"}}, 200, "pass"},
      {"sandbox document, not a frame", http::verb::get, "/sandbox/html/r1",
       {host, {"Origin", kDesktop}, {"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Dest", "document"}}, 403,
       "forbidden"},
      {"preflight header on a GET", http::verb::get, "/", {host, {"Access-Control-Request-Method", "GET"}}, 403,
       "forbidden"},
      {"tool-call endpoint needs no token", http::verb::post, "/api/bridge/v1", {host}, 200, "pass"},
      {"its parent does", http::verb::post, "/api/bridge", {host}, 401, "authentication_required"},
      {"query of 8192 bytes", http::verb::get, "/api/v1/service?" + std::string(8192, 'q'), {host, bearer}, 200, "pass"},
      {"query of 8193 bytes", http::verb::get, "/api/v1/service?" + std::string(8193, 'q'), {host, bearer}, 400,
       "invalid_request"},
      {"long query and a bad token: the token first", http::verb::get, "/api/v1/service?" + std::string(8193, 'q'),
       {host}, 401, "authentication_required"},
      {"encoded api path still needs the token", http::verb::get, "/api%2Fv1/service", {host}, 200, "pass"},
  };
  for (const auto& c : cases) {
    Request request = make_request(c.method, c.target, c.headers);
    const Response response = run_guard(request);
    EXPECT_EQ(static_cast<int>(response.status), c.status) << c.name;
    EXPECT_EQ(code_of(response), c.code) << c.name;
  }
}

TEST(RequestGate, PreflightOfTheDesktopWebView) {
  const Header host{"Host", kHost};
  const Header origin{"Origin", kDesktop};
  const std::vector<Case> cases{
      {"allowed", http::verb::options, "/api/v1/projects",
       {host, origin, {"Access-Control-Request-Method", "PUT"},
        {"Access-Control-Request-Headers", "content-type, if-match"}},
       204, "empty"},
      {"PATCH", http::verb::options, "/api/v1/projects", {host, origin, {"Access-Control-Request-Method", "PATCH"}}, 403,
       "forbidden"},
      {"OPTIONS is not a requestable method", http::verb::options, "/api/v1/projects",
       {host, origin, {"Access-Control-Request-Method", "OPTIONS"}}, 403, "forbidden"},
      {"trailing comma", http::verb::options, "/api/v1/projects",
       {host, origin, {"Access-Control-Request-Method", "PUT"}, {"Access-Control-Request-Headers", "content-type,"}},
       403, "forbidden"},
      {"unknown header", http::verb::options, "/api/v1/projects",
       {host, origin, {"Access-Control-Request-Method", "GET"}, {"Access-Control-Request-Headers", "X-Other"}}, 403,
       "forbidden"},
      {"outside the api", http::verb::options, "/", {host, origin, {"Access-Control-Request-Method", "GET"}}, 403,
       "forbidden"},
      {"own origin", http::verb::options, "/api/v1/projects",
       {host, {"Origin", "http://" + kHost}, {"Access-Control-Request-Method", "GET"}}, 403, "forbidden"},
      {"same-site", http::verb::options, "/api/v1/projects",
       {host, origin, {"Access-Control-Request-Method", "GET"}, {"Sec-Fetch-Site", "same-site"}}, 403, "forbidden"},
  };
  for (const auto& c : cases) {
    Request request = make_request(c.method, c.target, c.headers);
    const Response response = run_guard(request);
    EXPECT_EQ(static_cast<int>(response.status), c.status) << c.name;
    EXPECT_EQ(code_of(response), c.code) << c.name;
  }

  Request request = make_request(http::verb::options, "/api/v1/projects",
                                 {host, origin, {"Access-Control-Request-Method", "PUT"},
                                  {"Access-Control-Request-Private-Network", "true"}});
  const Response answer = run_guard(request);
  EXPECT_EQ(answer.headers["access-control-allow-origin"], kDesktop);
  EXPECT_EQ(answer.headers["access-control-allow-methods"], kAllowedMethods);
  EXPECT_EQ(answer.headers["access-control-allow-headers"], kAllowedHeaders);
  EXPECT_EQ(answer.headers["access-control-max-age"], "600");
  EXPECT_EQ(answer.headers["vary"], kPreflightVary);
  EXPECT_EQ(answer.headers["access-control-allow-private-network"], "true");
  EXPECT_EQ(answer.headers.count("access-control-expose-headers"), 0u);
  EXPECT_EQ(answer.headers["content-security-policy"], kContentSecurityPolicy);
  EXPECT_EQ(answer.headers["cache-control"], "no-store");

  Request upper = make_request(http::verb::options, "/api/v1/projects",
                               {host, origin, {"Access-Control-Request-Method", "PUT"},
                                {"Access-Control-Request-Private-Network", "TRUE"}});
  EXPECT_EQ(run_guard(upper).headers.count("access-control-allow-private-network"), 0u);
}

TEST(ResponseHeaders, CorsOnlyForDesktopApiCallsAndSecurityHeadersAlways) {
  const Header host{"Host", kHost};
  const Header bearer{"Authorization", "Bearer " + kToken};
  Request desktop = make_request(http::verb::get, "/api/v1/service", {host, bearer, {"Origin", kDesktop}});
  Response answer = run_guard(desktop);
  EXPECT_EQ(answer.headers["access-control-allow-origin"], kDesktop);
  EXPECT_EQ(answer.headers["access-control-expose-headers"], kExposedHeaders);
  EXPECT_EQ(answer.headers["vary"], "Origin");

  // A refusal of a desktop API call still carries the CORS headers.
  Request refused = make_request(http::verb::get, "/api/v1/service", {host, {"Origin", kDesktop}});
  answer = run_guard(refused);
  EXPECT_EQ(static_cast<int>(answer.status), 401);
  EXPECT_EQ(answer.headers["access-control-allow-origin"], kDesktop);

  for (const auto& origin : std::vector<std::vector<Header>>{{host, bearer}, {host, bearer, {"Origin", "http://" + kHost}}}) {
    Request plain = make_request(http::verb::get, "/api/v1/service", origin);
    answer = run_guard(plain);
    EXPECT_EQ(answer.headers.count("access-control-allow-origin"), 0u);
    EXPECT_EQ(answer.headers.count("access-control-expose-headers"), 0u);
  }
  EXPECT_EQ(answer.headers["x-frame-options"], "DENY");
  EXPECT_EQ(answer.headers["x-content-type-options"], "nosniff");
  EXPECT_EQ(answer.headers["referrer-policy"], "no-referrer");
  EXPECT_EQ(answer.headers["permissions-policy"], kPermissionsPolicy);
  EXPECT_EQ(kContentSecurityPolicy.size(), 230u);
}

TEST(ResponseHeaders, SandboxDocumentsKeepTheirOwnPolicy) {
  const auto marked = [](std::string_view csp, std::string_view frame) {
    Response answer = Response::text(http::status::ok, "text/html", "<p>");
    answer.headers.set(kDocumentPolicyHeader, "sandbox");
    if (!csp.empty()) answer.headers.set("content-security-policy", csp);
    if (!frame.empty()) answer.headers.set("x-frame-options", frame);
    return answer;
  };
  Response own = marked("sandbox allow-scripts", "SAMEORIGIN");
  apply_response_headers(own, std::nullopt, true);
  EXPECT_EQ(own.headers["content-security-policy"], "sandbox allow-scripts");
  EXPECT_EQ(own.headers.count("x-frame-options"), 0u);
  EXPECT_EQ(own.headers.count(kDocumentPolicyHeader), 0u);

  Response elsewhere = marked("sandbox allow-scripts", "");
  apply_response_headers(elsewhere, std::nullopt, false);
  EXPECT_EQ(elsewhere.headers["content-security-policy"], kContentSecurityPolicy);
  EXPECT_EQ(elsewhere.headers["x-frame-options"], "DENY");
  EXPECT_EQ(elsewhere.headers.count(kDocumentPolicyHeader), 0u);

  Response without_policy = marked("", "");
  apply_response_headers(without_policy, std::nullopt, true);
  EXPECT_EQ(without_policy.headers["content-security-policy"], kContentSecurityPolicy);

  Response other_frame = Response::empty(http::status::ok);
  other_frame.headers.set("x-frame-options", "SAMEORIGIN");
  other_frame.headers.set("cache-control", "max-age=60");
  apply_response_headers(other_frame, std::nullopt, false);
  EXPECT_EQ(other_frame.headers["x-frame-options"], "DENY");
  EXPECT_EQ(other_frame.headers["cache-control"], "no-store");
}

}  // namespace
}  // namespace korvelin::web::server::security
