#include "korvelin-application/records.hpp"

#include "korvelin-support/utf8.hpp"
#include "korvelin-vocab/identity.hpp"

#include <string>

namespace korvelin::application::records {

bool valid_id(std::string_view text) { return text.size() <= max_id_bytes && vocab::identity::check(text).has_value(); }

bool valid_text(std::string_view text, std::size_t max_bytes) {
  return text.size() <= max_bytes && !support::utf8::is_blank(text);
}

namespace {

void read_path(json::detail::ReadCtx& ctx, void* out) {
  if (ctx.src->peek() != json::detail::Token::String) ctx.src->invalid_type("path string");
  *static_cast<std::string*>(out) = ctx.src->take_string();
}

void write_path(json::detail::Sink& sink, const void* in) {
  const auto& path = *static_cast<const std::string*>(in);
  if (!support::utf8::valid(path)) throw json::detail::WriteFault{"path contains invalid UTF-8 characters"};
  sink.string(path);
}

}  // namespace

const json::Codec path_codec{&read_path, &write_path};

}  // namespace korvelin::application::records
