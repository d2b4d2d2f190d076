#pragma once
// Every failure of the HTTP API is answered one way: a fixed code, a fixed
// Chinese message and an HTTP status, sent as {"error":{"code","message"}}.
// The transport's own refusals are here; the mappings of the service's
// kinds are the routes' (routes/errors.hpp).
#include <cstdint>
#include <string>
#include <string_view>

#include "korvelin-web/server/http.hpp"

namespace korvelin::web::server {

// Code and message refer to constant texts: building one never allocates.
struct ApiErrorBody {
  std::string_view code;
  std::string_view message;
  std::uint16_t status = 500;

  bool operator==(const ApiErrorBody&) const = default;
};

namespace api_error {

// Appends the compact body {"error":{"code":…,"message":…}}.
void write_body(std::string& out, const ApiErrorBody& body);
// The answer: the triple's status, "content-type" "application/json", the body.
server::Response into_response(const ApiErrorBody& body);

// Answers that several layers of the service give with their own texts.
inline constexpr ApiErrorBody kInvalidRequest{"invalid_request", "请求格式或字段不符合要求。", 400};
inline constexpr ApiErrorBody kForbidden{"forbidden", "此请求来源或操作不被允许。", 403};
inline constexpr ApiErrorBody kAuthenticationRequired{"authentication_required", "请使用本次启动链接中的连接密钥。",
                                                      401};
inline constexpr ApiErrorBody kNotFound{"not_found", "未找到此记录或接口。", 404};
inline constexpr ApiErrorBody kServiceStopping{"service_stopping",
                                               "服务已停止接收新操作；项目保持暂停，请先完成退出核对。", 409};
inline constexpr ApiErrorBody kStorageError{"storage_error", "无法读取或保存状态，请检查服务后重试。", 500};
inline constexpr ApiErrorBody kBusy{"busy", "状态暂时繁忙，请保留原请求并重试。", 503};

}  // namespace api_error
}  // namespace korvelin::web::server
