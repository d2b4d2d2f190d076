#pragma once
// The workbench's static files, the fallback of the whole route table. Only
// regular files with one hard link that really lie inside the web directory
// are served (streamed, never cached); a directory serves its index.html and
// is redirected when named without its trailing slash; every refusal is the
// same 404 that says nothing about why.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "korvelin-support/fs/file.hpp"
#include "korvelin-web/exec/blocking_pool.hpp"
#include "korvelin-web/server/router.hpp"

namespace korvelin::web::server::static_files {

inline constexpr std::uint64_t kLargestFile = 67'108'864;
inline constexpr std::size_t kChunkSize = 65'536;

struct Found {
  std::string content_type;
  support::fs::UniqueFd file;
  std::uint64_t length = 0;
  std::optional<std::int64_t> modified_seconds;  // since 1970
};
struct NotFound {};
struct DirectoryWithoutSlash {};
using Resolution = std::variant<Found, NotFound, DirectoryWithoutSlash>;

// A router with no routes whose fallback serves `web_dir` (canonical).
Router router(std::filesystem::path web_dir, exec::BlockingPool& pool);

asio::awaitable<Response> serve(const std::filesystem::path& web_dir, exec::BlockingPool& pool, Request& request);

// The decoded, cleaned relative path; none when the path is refused.
std::optional<std::string> request_path(std::string_view raw_path);
Resolution resolve_path(const std::filesystem::path& web_dir, std::string_view relative, bool trailing_slash,
                        std::uint64_t largest);
std::string_view content_type(std::string_view file_name);
Response file_response(Found found, bool head);
Response method_not_allowed();
Response directory_redirect(const Request& request);
// The IMF-fixdate form ("Sun, 06 Nov 1994 08:49:37 GMT"); none outside
// 1970..9999.
std::optional<std::string> http_date(std::int64_t seconds_since_1970);

}  // namespace korvelin::web::server::static_files
