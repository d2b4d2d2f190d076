#pragma once
// The one frame through which a handler reads a JSON request body into its
// record: the request must declare JSON, the body must fit the route's limit,
// and the text must read as the record. Every refusal is answered the same
// way, 400 "invalid_request", and is decided before any store is touched;
// the reader's own description of the fault is never sent.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <string_view>

#include "korvelin-support/json/record.hpp"
#include "korvelin-web/server/api_error.hpp"
#include "korvelin-web/server/http.hpp"

namespace korvelin::web::server::json_body {

enum class BodyRefusal : std::uint8_t {
  WrongContentType,  // no JSON media type
  TooLarge,          // over the route's body limit
  UnreadableBody,    // the connection failed while the body was read
  Syntax,            // not JSON, incomplete, trailing text, nested too deep
  Data,              // JSON of the wrong shape for the record
};

// Whether a "content-type" value names JSON: visible ASCII (tab allowed), a
// media type whose type is "application" and whose subtype is "json" or ends
// in "+json", with well-formed parameters; letter case does not matter.
bool is_json_media_type(std::string_view value);

// The decoded record, or the refusal. The body limit is the route's own.
template <class T>
boost::asio::awaitable<std::expected<T, BodyRefusal>> decode(server::Request& request);

// Every refusal's answer.
inline ApiErrorBody into_api_error(BodyRefusal) { return api_error::kInvalidRequest; }

namespace detail {
// The checks before decoding: the media type and the whole body.
boost::asio::awaitable<std::expected<std::string_view, BodyRefusal>> read_json_text(server::Request& request);
BodyRefusal refusal_of(const json::DecodeError& error);
}  // namespace detail

template <class T>
boost::asio::awaitable<std::expected<T, BodyRefusal>> decode(server::Request& request) {
  auto text = co_await detail::read_json_text(request);
  if (!text) co_return std::unexpected(text.error());
  auto record = json::from_body<T>(*text);
  if (!record) co_return std::unexpected(detail::refusal_of(record.error()));
  co_return std::move(*record);
}

}  // namespace korvelin::web::server::json_body
