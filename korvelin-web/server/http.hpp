#pragma once
// The request and answer types that every layer and handler of the service
// works on. A request carries its head as received (the raw, undecoded
// target), the route's captured parameters (decoded) and a body that is read
// from the connection only when a layer or handler asks for it, under the
// limit it names. An answer is a status, headers and either a text body or a
// stream (files, event streams).
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvelin::web::server {

namespace asio = boost::asio;
namespace http = boost::beast::http;

using RequestHead = http::request_header<http::fields>;

// Whether a request head asks for "100 Continue" before its body is sent:
// HTTP/1.1 or later with "expect" "100-continue" (any letter case). An older
// client never gets an interim answer.
bool expects_continue(const RequestHead& head);

// The largest body a handler may read when neither the stopping gate nor its
// route names a limit of its own (GET, HEAD and the exempt paths).
inline constexpr std::size_t kDefaultBodyLimit = 2'097'152;

enum class BodyError : std::uint8_t {
  TooLarge,    // longer than the limit asked for
  Unreadable,  // the connection failed or the framing was broken
};

// Where a request's body comes from: the connection that received the head.
// It is read at most once; the first read's limit decides.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Whether the head announced a body at all (a length above 0 or chunks).
  virtual bool announced() const = 0;
  // The length the head announced; none for a chunked body.
  virtual std::optional<std::uint64_t> length() const = 0;
  virtual asio::awaitable<std::expected<std::string, BodyError>> read(std::size_t limit) = 0;
};

class Request {
 public:
  // A request whose body is read from `source` on demand (nullptr: no body).
  Request(RequestHead head, std::shared_ptr<BodySource> source);
  // A request with its body already in memory (tests, forwarded requests).
  Request(RequestHead head, std::string body);

  http::verb method() const { return head_.method(); }
  std::string_view method_text() const { return head_.method_string(); }
  // The request target exactly as received.
  std::string_view target() const { return head_.target(); }
  // The path part of the target as received (still percent-encoded, without
  // the query); "/" when the target has no path.
  std::string_view path() const { return path_; }
  // The text after the first "?", when the target has one.
  std::optional<std::string_view> query() const { return query_; }
  const http::fields& headers() const { return head_; }
  const RequestHead& head() const { return head_; }
  // Whether the client waits for "100 Continue" before it sends the body.
  bool expects_continue() const;
  // The body length that the head announced (0 for no body); none for a
  // chunked body. A body already in memory counts as announced.
  std::optional<std::uint64_t> announced_length() const;

  // A parameter captured by the route (percent-decoded after matching).
  std::optional<std::string_view> param(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& params() const { return params_; }
  void set_params(std::vector<std::pair<std::string, std::string>> params) { params_ = std::move(params); }

  // The limit a handler's body read gets when it names none: the route's own
  // limit, or the default.
  std::size_t route_body_limit() const { return route_body_limit_; }
  void set_route_body_limit(std::size_t limit) { route_body_limit_ = limit; }

  // The whole body, read once and kept. A body longer than `limit` is
  // TooLarge, also when an outer layer buffered it under a larger limit.
  asio::awaitable<std::expected<std::string_view, BodyError>> body(std::size_t limit);
  asio::awaitable<std::expected<std::string_view, BodyError>> body() { return body(route_body_limit_); }
  // Whether the body has been buffered (or there was none to read).
  bool body_settled() const;

 private:
  void split_target();

  RequestHead head_;
  std::string_view path_;
  std::optional<std::string_view> query_;
  std::vector<std::pair<std::string, std::string>> params_;
  std::shared_ptr<BodySource> source_;
  std::optional<std::string> body_;
  std::optional<BodyError> body_error_;
  std::size_t route_body_limit_ = kDefaultBodyLimit;
};

// A body sent in pieces: a file, an event stream. `length` known gives a
// "content-length" answer, unknown a chunked one.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  virtual std::optional<std::uint64_t> length() const = 0;
  // The next piece; an empty text ends the body; a failure ends it early.
  virtual asio::awaitable<std::expected<std::string_view, BodyError>> next() = 0;
};

struct Response {
  http::status status = http::status::ok;
  http::fields headers;
  std::string body;
  std::shared_ptr<BodyStream> stream;  // when set, sent instead of `body`

  static Response text(http::status status, std::string_view content_type, std::string body);
  static Response json(http::status status, std::string body);
  static Response empty(http::status status);
};

using Handler = std::function<asio::awaitable<Response>(Request&)>;
// A layer wraps the handler behind it; it may answer without calling `next`.
using Layer = std::function<asio::awaitable<Response>(Request&, const Handler& next)>;

// The handler that runs `layer` around `inner`.
Handler with_layer(Handler inner, Layer layer);

// Percent-decodes every "%" followed by two hex digits; any other "%" stays.
std::string percent_decode(std::string_view text);

}  // namespace korvelin::web::server
