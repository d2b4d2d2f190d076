#include "korvelin-web/server/http.hpp"

#include <boost/beast/core/string.hpp>

namespace korvelin::web::server {

Request::Request(RequestHead head, std::shared_ptr<BodySource> source)
    : head_(std::move(head)), source_(std::move(source)) {
  split_target();
}

Request::Request(RequestHead head, std::string body) : head_(std::move(head)), body_(std::move(body)) {
  split_target();
}

void Request::split_target() {
  // The views point into the head's own storage, which never moves again.
  const std::string_view target = head_.target();
  const std::size_t question = target.find('?');
  std::string_view path = target.substr(0, question);
  if (question != std::string_view::npos) query_ = target.substr(question + 1);
  path_ = path.empty() ? std::string_view("/") : path;
}

bool expects_continue(const RequestHead& head) {
  return head.version() >= 11 && boost::beast::iequals(head[http::field::expect], "100-continue");
}

bool Request::expects_continue() const { return server::expects_continue(head_); }

std::optional<std::uint64_t> Request::announced_length() const {
  if (body_) return body_->size();
  if (!source_ || !source_->announced()) return 0;
  return source_->length();
}

std::optional<std::string_view> Request::param(std::string_view name) const {
  for (const auto& [key, value] : params_) {
    if (key == name) return std::string_view(value);
  }
  return std::nullopt;
}

bool Request::body_settled() const { return body_.has_value() || body_error_.has_value() || !source_ || !source_->announced(); }

asio::awaitable<std::expected<std::string_view, BodyError>> Request::body(std::size_t limit) {
  if (!body_ && !body_error_) {
    if (!source_ || !source_->announced()) {
      body_.emplace();
    } else {
      auto read = co_await source_->read(limit);
      if (read) {
        body_ = std::move(*read);
      } else {
        body_error_ = read.error();
      }
    }
  }
  if (body_error_) co_return std::unexpected(*body_error_);
  if (body_->size() > limit) co_return std::unexpected(BodyError::TooLarge);
  co_return std::string_view(*body_);
}

Response Response::text(http::status status, std::string_view content_type, std::string body) {
  Response response;
  response.status = status;
  response.headers.set(http::field::content_type, content_type);
  response.body = std::move(body);
  return response;
}

Response Response::json(http::status status, std::string body) {
  return text(status, "application/json", std::move(body));
}

Response Response::empty(http::status status) {
  Response response;
  response.status = status;
  return response;
}

Handler with_layer(Handler inner, Layer layer) {
  return [inner = std::move(inner), layer = std::move(layer)](Request& request) -> asio::awaitable<Response> {
    co_return co_await layer(request, inner);
  };
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace korvelin::web::server
