#include "korvelin-web/server/security.hpp"

#include <array>

#include "korvelin-vocab/desktop_origins.hpp"

namespace korvelin::web::server::security {
namespace {

using server::Request;
using server::Response;

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The same time whatever bytes differ: every byte is combined before deciding.
bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

bool host_matches(const SecurityState& state, const Request& request) {
  const auto host = header_text(request, "host");
  return host && *host && **host == state.expected_host;
}

constexpr std::array<std::string_view, 6> kAllowedHeaderNames{"Authorization", "Content-Type",  "Accept",
                                                              "Last-Event-ID", "If-Match",      "If-None-Match"};

bool preflight_headers_allowed(std::string_view list) {
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string_view piece = trim_spaces(list.substr(0, comma));
    bool known = false;
    for (const auto name : kAllowedHeaderNames) known = known || ascii_iequal(piece, name);
    if (!known) return false;
    if (comma == std::string_view::npos) return true;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace

SecurityState SecurityState::for_port(std::uint16_t port, std::string launch_token) {
  SecurityState state;
  state.expected_host = "127.0.0.1:" + std::to_string(port);
  state.own_origin = "http://" + state.expected_host;
  state.launch_token = std::move(launch_token);
  return state;
}

std::expected<std::optional<std::string_view>, ApiErrorBody> header_text(const Request& request,
                                                                         std::string_view name) {
  const auto& fields = request.headers();
  auto range = fields.equal_range(name);
  if (range.first == range.second) return std::optional<std::string_view>();
  const std::string_view value = range.first->value();
  if (std::next(range.first) != range.second) return std::unexpected(api_error::kForbidden);
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != 9 && (byte < 32 || byte > 126)) return std::unexpected(api_error::kForbidden);
  }
  return std::optional<std::string_view>(value);
}

std::expected<std::optional<std::string_view>, ApiErrorBody> desktop_origin(const Request& request) {
  auto origin = header_text(request, "origin");
  if (!origin) return std::unexpected(origin.error());
  if (!*origin) return std::optional<std::string_view>();
  for (const auto known : vocab::kDesktopOrigins) {
    if (**origin == known) return std::optional<std::string_view>(known);
  }
  return std::optional<std::string_view>();
}

bool origin_allowed(const SecurityState& state, std::string_view origin, bool desktop_origin_found,
                    bool desktop_api_call, bool sandbox_frame) {
  if (origin == state.own_origin) return true;
  if (!desktop_origin_found) return false;
  return desktop_api_call || sandbox_frame;
}

bool fetch_site_allowed(std::string_view site, bool desktop_api_call, bool sandbox_frame) {
  if (site == "none" || site == "same-origin") return true;
  return site == "cross-site" && (desktop_api_call || sandbox_frame);
}

bool preflight_fetch_site_allowed(std::string_view site) {
  return site == "none" || site == "same-origin" || site == "cross-site";
}

bool is_api_v1_path(std::string_view path) { return path == "/api/v1" || path.starts_with("/api/v1/"); }

bool needs_launch_token(std::string_view path) {
  return (path == "/api" || path.starts_with("/api/")) && path != "/api/bridge/v1";
}

bool is_sandbox_document_path(std::string_view path) { return path.size() >= 14 && path.starts_with("/sandbox/html/"); }

PreflightOutcome preflight(const SecurityState& state, const Request& request) {
  if (request.method() != server::http::verb::options) return NotPreflight{};
  if (!host_matches(state, request)) return api_error::kForbidden;
  if (!is_api_v1_path(request.path())) return api_error::kForbidden;
  const auto origin = desktop_origin(request);
  if (!origin) return origin.error();
  if (!*origin) return api_error::kForbidden;

  const auto method = header_text(request, "access-control-request-method");
  if (!method) return method.error();
  static constexpr std::array<std::string_view, 5> kMethods{"GET", "PUT", "POST", "HEAD", "DELETE"};
  bool method_ok = false;
  for (const auto m : kMethods) method_ok = method_ok || (*method && **method == m);
  if (!method_ok) return api_error::kForbidden;

  const auto fetch_site = header_text(request, "sec-fetch-site");
  if (!fetch_site) return fetch_site.error();
  if (*fetch_site && !preflight_fetch_site_allowed(**fetch_site)) return api_error::kForbidden;

  const auto headers = header_text(request, "access-control-request-headers");
  if (!headers) return headers.error();
  if (*headers && !preflight_headers_allowed(**headers)) return api_error::kForbidden;

  const auto private_network = header_text(request, "access-control-request-private-network");
  if (!private_network) return private_network.error();

  Response answer = Response::empty(server::http::status::no_content);
  answer.headers.set("access-control-allow-origin", **origin);
  answer.headers.set("access-control-allow-methods", kAllowedMethods);
  answer.headers.set("access-control-allow-headers", kAllowedHeaders);
  answer.headers.set("access-control-max-age", kPreflightMaxAge);
  answer.headers.set("vary", kPreflightVary);
  if (*private_network && **private_network == "true") {
    answer.headers.set("access-control-allow-private-network", "true");
  }
  return answer;
}

std::optional<ApiErrorBody> request_gate(const SecurityState& state, const Request& request) {
  const std::string_view path = request.path();
  // 1. Host, byte for byte.
  if (!host_matches(state, request)) return api_error::kForbidden;
  // 2. Origin form.
  const auto desktop = desktop_origin(request);
  if (!desktop) return desktop.error();
  // 3. Sandbox frame load.
  bool sandbox_frame = false;
  if (request.method() == server::http::verb::get && is_sandbox_document_path(path)) {
    const auto dest = header_text(request, "sec-fetch-dest");
    if (!dest) return dest.error();
    sandbox_frame = *dest && ascii_iequal(**dest, "iframe");
  }
  // 4. Desktop API call.
  const bool desktop_api_call = is_api_v1_path(path) && desktop->has_value();
  // 5. Origin rule (the header was read once already; it is sound here).
  const auto origin = header_text(request, "origin");
  if (*origin && !origin_allowed(state, **origin, desktop->has_value(), desktop_api_call, sandbox_frame)) {
    return api_error::kForbidden;
  }
  // 6. Fetch metadata.
  const auto fetch_site = header_text(request, "sec-fetch-site");
  if (!fetch_site) return fetch_site.error();
  if (*fetch_site && !fetch_site_allowed(**fetch_site, desktop_api_call, sandbox_frame)) return api_error::kForbidden;
  // 7. A preflight header on anything but OPTIONS.
  if (request.headers().count("access-control-request-method") > 0) return api_error::kForbidden;
  // 8. Launch token.
  if (needs_launch_token(path)) {
    const auto authorization = header_text(request, "authorization");
    if (!authorization) return api_error::kForbidden;
    constexpr std::string_view kScheme = "Bearer ";
    if (!*authorization || !(*authorization)->starts_with(kScheme) ||
        !constant_time_equal((*authorization)->substr(kScheme.size()), state.launch_token)) {
      return api_error::kAuthenticationRequired;
    }
  }
  // 9. Query size.
  if (const auto query = request.query(); query && query->size() > kMaxQueryBytes) return api_error::kInvalidRequest;
  return std::nullopt;
}

void apply_response_headers(Response& answer, std::optional<std::string_view> cors_origin, bool sandbox_mark) {
  auto& headers = answer.headers;
  if (cors_origin) {
    headers.set("access-control-allow-origin", *cors_origin);
    headers.set("access-control-expose-headers", kExposedHeaders);
    headers.insert("vary", "Origin");
  }
  bool sandbox_document = false;
  if (auto it = headers.find(kDocumentPolicyHeader); it != headers.end()) {
    sandbox_document = sandbox_mark && it->value() == "sandbox";
    headers.erase(kDocumentPolicyHeader);
  }
  if (sandbox_document && headers.count("content-security-policy") > 0) {
    headers.erase("x-frame-options");
  } else {
    headers.set("content-security-policy", kContentSecurityPolicy);
    headers.set("x-frame-options", "DENY");
  }
  headers.set("x-content-type-options", "nosniff");
  headers.set("referrer-policy", "no-referrer");
  headers.set("permissions-policy", kPermissionsPolicy);
  headers.set("cache-control", "no-store");
}

server::Layer guard_layer(SecurityState state) {
  return [state = std::move(state)](Request& request, const server::Handler& next) -> server::asio::awaitable<Response> {
    const std::string_view path = request.path();
    const bool sandbox_mark = is_sandbox_document_path(path);
    std::optional<std::string_view> cors_origin;
    if (is_api_v1_path(path) && host_matches(state, request)) {
      if (auto desktop = desktop_origin(request); desktop && *desktop) cors_origin = **desktop;
    }
    const bool is_options = request.method() == server::http::verb::options;

    Response answer;
    auto outcome = preflight(state, request);
    if (auto* refusal = std::get_if<ApiErrorBody>(&outcome)) {
      answer = api_error::into_response(*refusal);
    } else if (auto* finished = std::get_if<Response>(&outcome)) {
      answer = std::move(*finished);
    } else if (auto refusal = request_gate(state, request)) {
      answer = api_error::into_response(*refusal);
    } else {
      answer = co_await next(request);
    }
    apply_response_headers(answer, is_options ? std::nullopt : cors_origin, sandbox_mark);
    co_return answer;
  };
}

server::Response unreadable_request_answer() {
  Response answer = api_error::into_response(api_error::kInvalidRequest);
  apply_response_headers(answer, std::nullopt, false);
  return answer;
}

server::Response internal_error_answer() {
  Response answer = api_error::into_response(api_error::kStorageError);
  apply_response_headers(answer, std::nullopt, false);
  return answer;
}

}  // namespace korvelin::web::server::security
