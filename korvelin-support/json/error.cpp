#include "korvelin-support/json/error.hpp"

namespace korvelin::json {

std::string format_path(const std::vector<PathSeg>& path) {
  std::string out;
  for (const auto& seg : path) {
    if (seg.is_index) {
      out += '[';
      out += std::to_string(seg.index);
      out += ']';
    } else {
      if (!out.empty()) out += '.';
      out += seg.key;
    }
  }
  return out;
}

std::string DecodeError::text() const {
  std::string out;
  if (!path.empty()) {
    out = format_path(path);
    out += ": ";
  }
  out += message;
  if (at) {
    out += " at line ";
    out += std::to_string(at->line);
    out += " column ";
    out += std::to_string(at->column);
  }
  return out;
}

}  // namespace korvelin::json
