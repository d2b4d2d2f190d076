#include "korvelin-support/json/path.hpp"

#include <string>

#include "korvelin-support/utf8.hpp"

namespace korvelin::json {
namespace {

std::string read_text(detail::ReadCtx& ctx) {
  if (ctx.src->peek() != detail::Token::String) ctx.src->invalid_type("path string");
  return ctx.src->take_string();
}

void write_text(detail::Sink& sink, const std::string& path) {
  if (!support::utf8::valid(path)) throw detail::WriteFault{"path contains invalid UTF-8 characters"};
  sink.string(path);
}

void read_string_path(detail::ReadCtx& ctx, void* out) { *static_cast<std::string*>(out) = read_text(ctx); }
void write_string_path(detail::Sink& sink, const void* in) { write_text(sink, *static_cast<const std::string*>(in)); }

void read_filesystem_path(detail::ReadCtx& ctx, void* out) {
  *static_cast<std::filesystem::path*>(out) = read_text(ctx);
}
void write_filesystem_path(detail::Sink& sink, const void* in) {
  write_text(sink, static_cast<const std::filesystem::path*>(in)->native());
}

}  // namespace

const Codec path_text_codec{&read_string_path, &write_string_path};
const Codec filesystem_path_codec{&read_filesystem_path, &write_filesystem_path};

}  // namespace korvelin::json
