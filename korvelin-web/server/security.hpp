#pragma once
// The guard layer, the outermost layer of the service: it answers the desktop
// web view's CORS preflight, runs the request gate (Host pinned to the bound
// address, origin and fetch-metadata rules, the launch token on every API
// path, a bounded query) and puts the CORS and security headers on every
// answer that leaves, refusals included.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "korvelin-web/server/api_error.hpp"
#include "korvelin-web/server/http.hpp"

namespace korvelin::web::server::security {

// Built once the listener is bound; never changes.
struct SecurityState {
  std::string expected_host;  // "127.0.0.1:" + the bound port
  std::string own_origin;     // "http://" + expected_host
  std::string launch_token;   // 64 lower-case hex digits

  static SecurityState for_port(std::uint16_t port, std::string launch_token);
};

inline constexpr std::string_view kAllowedMethods = "GET, POST, PUT, DELETE, HEAD, OPTIONS";
inline constexpr std::string_view kAllowedHeaders = "Authorization, Content-Type, Accept, Last-Event-ID, If-Match, If-None-Match";
inline constexpr std::string_view kPreflightMaxAge = "600";
inline constexpr std::string_view kPreflightVary = "Origin, Access-Control-Request-Method, Access-Control-Request-Headers";
inline constexpr std::string_view kExposedHeaders =
    "Content-Disposition, Content-Length, ETag, X-Korvelin-File-Path, X-Korvelin-File-Name, X-Korvelin-Read-At-Ms";
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; worker-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
    "frame-src 'self'; font-src 'self' data: blob:; connect-src 'self'; base-uri 'none'; form-action 'self'; "
    "frame-ancestors 'none'";
inline constexpr std::string_view kPermissionsPolicy = "camera=(), microphone=(), geolocation=()";
// Set by a handler that serves a sandboxed HTML document with a policy of its
// own; taken out of every answer before it leaves.
inline constexpr std::string_view kDocumentPolicyHeader = "x-korvelin-document-policy";
inline constexpr std::size_t kMaxQueryBytes = 8192;

// A header's value by the gate's one rule: absent, the text as sent, or
// "forbidden" when it is repeated or holds a byte outside TAB and 32..126.
std::expected<std::optional<std::string_view>, ApiErrorBody> header_text(const server::Request& request,
                                                                         std::string_view name);

// The desktop shell's origin when "origin" is exactly one of its three
// origins; none for no header or any other origin; "forbidden" from the
// header rule.
std::expected<std::optional<std::string_view>, ApiErrorBody> desktop_origin(const server::Request& request);

// The origin rule for a present "origin": the own origin, or a desktop-shell
// origin on a desktop API call or a sandbox frame load.
bool origin_allowed(const SecurityState& state, std::string_view origin, bool desktop_origin_found,
                    bool desktop_api_call, bool sandbox_frame);
// "none" and "same-origin"; "cross-site" only for a desktop API call or a
// sandbox frame load.
bool fetch_site_allowed(std::string_view site, bool desktop_api_call, bool sandbox_frame);
// The preflight's own rule: "none", "same-origin" or "cross-site".
bool preflight_fetch_site_allowed(std::string_view site);

bool is_api_v1_path(std::string_view path);      // "/api/v1" or below it
bool needs_launch_token(std::string_view path);  // "/api" or below it, except "/api/bridge/v1"
bool is_sandbox_document_path(std::string_view path);

struct NotPreflight {};
using PreflightOutcome = std::variant<NotPreflight, ApiErrorBody, server::Response>;
PreflightOutcome preflight(const SecurityState& state, const server::Request& request);

// Nothing when the request may pass.
std::optional<ApiErrorBody> request_gate(const SecurityState& state, const server::Request& request);

// The response step: CORS headers for a desktop API call, the fixed
// security headers, and the sandbox document's own policy where it applies.
void apply_response_headers(server::Response& answer, std::optional<std::string_view> cors_origin, bool sandbox_mark);

server::Layer guard_layer(SecurityState state);

// The answer to a request whose head cannot be read (too long, not HTTP),
// which never reaches the layers: "invalid_request" with the security
// headers.
server::Response unreadable_request_answer();
// The answer when a handler failed by a fault: "storage_error" with the
// security headers.
server::Response internal_error_answer();

}  // namespace korvelin::web::server::security
