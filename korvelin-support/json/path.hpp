#pragma once
// The JSON form of a file-system path: the string of its text. Any other
// JSON value is refused against "path string"; a path whose bytes are not
// UTF-8 cannot be written ("path contains invalid UTF-8 characters"), so
// records holding one are written with `json::try_to_text`.
#include <filesystem>

#include "korvelin-support/json/codec.hpp"

namespace korvelin::json {

// For a path held as its bytes in a std::string: `with<json::path_text_codec>`.
extern const Codec path_text_codec;
// For a std::filesystem::path member (picked by type).
extern const Codec filesystem_path_codec;

namespace detail {
template <>
struct CodecFor<std::filesystem::path> {
  static constexpr const Codec& codec = filesystem_path_codec;
};
}  // namespace detail

}  // namespace korvelin::json
