#include "korvelin-web/server/static_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>

#include "korvelin-support/fs/path.hpp"
#include "korvelin-support/utf8.hpp"
#include "korvelin-web/server/api_error.hpp"

namespace korvelin::web::server::static_files {
namespace {

namespace fs = support::fs;

struct TypeRow {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array<TypeRow, 23> kTypes{{
    {"html", "text/html"},
    {"htm", "text/html"},
    {"css", "text/css"},
    {"js", "text/javascript"},
    {"mjs", "application/javascript"},
    {"json", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"map", "text/plain"},
    {"txt", "text/plain"},
    {"md", "text/markdown"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"wasm", "application/wasm"},
    {"woff", "application/font-woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "application/font-sfnt"},
    {"icc", "application/vnd.iccprofile"},
}};

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Streams a file's bytes up to the length measured at opening.
class FileStream final : public BodyStream {
 public:
  FileStream(fs::UniqueFd file, std::uint64_t length) : file_(std::move(file)), remaining_(length), length_(length) {}
  std::optional<std::uint64_t> length() const override { return length_; }
  asio::awaitable<std::expected<std::string_view, BodyError>> next() override {
    if (remaining_ == 0) co_return std::string_view();
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, kChunkSize));
    ssize_t got = 0;
    do {
      got = ::read(file_.get(), buffer_.data(), want);
    } while (got < 0 && errno == EINTR);
    // A file that shrank or failed ends the body early.
    if (got <= 0) co_return std::unexpected(BodyError::Unreadable);
    remaining_ -= static_cast<std::uint64_t>(got);
    co_return std::string_view(buffer_.data(), static_cast<std::size_t>(got));
  }

 private:
  fs::UniqueFd file_;
  std::uint64_t remaining_;
  std::uint64_t length_;
  std::array<char, kChunkSize> buffer_{};
};

Response not_found() { return api_error::into_response(api_error::kNotFound); }

}  // namespace

std::string_view content_type(std::string_view file_name) {
  constexpr std::string_view kOctetStream = "application/octet-stream";
  if (file_name == ".." || !support::utf8::valid(file_name)) return kOctetStream;
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == file_name.size()) return kOctetStream;
  const std::string_view extension = file_name.substr(dot + 1);
  for (const auto& row : kTypes) {
    if (ascii_iequal(row.extension, extension)) return row.type;
  }
  return kOctetStream;
}

std::optional<std::string> request_path(std::string_view raw_path) {
  std::string decoded = percent_decode(raw_path);
  if (!support::utf8::valid(decoded)) return std::nullopt;
  std::string_view rest = decoded;
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    if (piece == "." || piece == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (decoded.find('\0') != std::string::npos || decoded.find(':') != std::string::npos ||
      decoded.find('\\') != std::string::npos) {
    return std::nullopt;
  }
  const std::size_t start = decoded.find_first_not_of('/');
  return start == std::string::npos ? std::string() : decoded.substr(start);
}

Resolution resolve_path(const std::filesystem::path& web_dir, std::string_view relative, bool trailing_slash,
                        std::uint64_t largest) {
  std::filesystem::path joined = relative.empty() ? web_dir : web_dir / std::string(relative);
  bool directory = false;
  struct stat st {};
  if (::stat(joined.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    joined /= "index.html";
    directory = true;
  }
  const auto canonical = fs::canonical_path(joined);
  if (!canonical || !fs::is_within(canonical->native(), web_dir.native())) return NotFound{};
  // The canonical path holds no link, so a link that appears now is refused.
  fs::UniqueFd file(::open(canonical->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!file) return NotFound{};
  const auto info = fs::file_info(file);
  if (!info || !info->is_regular() || info->size > largest || info->links != 1) return NotFound{};
  if (directory && !trailing_slash) return DirectoryWithoutSlash{};
  Found found;
  found.content_type = content_type(joined.filename().native());
  found.file = std::move(file);
  found.length = info->size;
  found.modified_seconds = info->mtime_ns >= 0 ? std::optional<std::int64_t>(info->mtime_ns / 1'000'000'000)
                                              : std::nullopt;
  return found;
}

std::optional<std::string> http_date(std::int64_t seconds) {
  // 253402300799 is 9999-12-31T23:59:59Z.
  if (seconds < 0 || seconds > 253'402'300'799) return std::nullopt;
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!::gmtime_r(&t, &tm)) return std::nullopt;
  static constexpr std::array<const char*, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[32];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[static_cast<std::size_t>(tm.tm_wday)],
                tm.tm_mday, kMonths[static_cast<std::size_t>(tm.tm_mon)], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return std::string(text);
}

Response file_response(Found found, bool head) {
  Response response;
  response.status = http::status::ok;
  response.headers.set(http::field::content_type, found.content_type);
  response.headers.set(http::field::content_length, std::to_string(found.length));
  if (found.modified_seconds) {
    if (auto date = http_date(*found.modified_seconds)) response.headers.set(http::field::last_modified, *date);
  }
  if (!head) response.stream = std::make_shared<FileStream>(std::move(found.file), found.length);
  return response;
}

Response method_not_allowed() {
  Response response = Response::empty(http::status::method_not_allowed);
  response.headers.set(http::field::allow, "GET,HEAD");
  return response;
}

Response directory_redirect(const Request& request) {
  // A location that begins with "//" is read by a browser as another host's
  // address; such a path gets the 404 of every path that is not served.
  if (request.path().starts_with("//")) return not_found();
  std::string location(request.path());
  location += '/';
  if (const auto query = request.query()) {
    location += '?';
    location += *query;
  }
  for (const char c : location) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 8 || (byte >= 10 && byte <= 31) || byte == 127) return not_found();
  }
  Response response = Response::empty(http::status::temporary_redirect);
  response.headers.set(http::field::location, location);
  return response;
}

asio::awaitable<Response> serve(const std::filesystem::path& web_dir, exec::BlockingPool& pool, Request& request) {
  const auto relative = request_path(request.path());
  if (!relative) co_return not_found();
  const bool trailing_slash = request.path().ends_with('/');
  // A named closure: GCC 12 destroys a closure temporary inside co_await twice.
  auto work = [&web_dir, relative = *relative, trailing_slash] {
    return resolve_path(web_dir, relative, trailing_slash, kLargestFile);
  };
  auto resolved = co_await exec::run_blocking(pool, std::move(work));
  if (!resolved || std::holds_alternative<NotFound>(*resolved)) co_return not_found();
  const auto method = request.method();
  if (method != http::verb::get && method != http::verb::head) co_return method_not_allowed();
  if (std::holds_alternative<DirectoryWithoutSlash>(*resolved)) co_return directory_redirect(request);
  co_return file_response(std::get<Found>(std::move(*resolved)), method == http::verb::head);
}

Router router(std::filesystem::path web_dir, exec::BlockingPool& pool) {
  Router routes;
  routes.fallback([web_dir = std::move(web_dir), &pool](Request& request) -> asio::awaitable<Response> {
    co_return co_await serve(web_dir, pool, request);
  });
  return routes;
}

}  // namespace korvelin::web::server::static_files
