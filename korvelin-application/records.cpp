#include "korvelin-application/records.hpp"

#include "korvelin-support/utf8.hpp"
#include "korvelin-vocab/identity.hpp"

#include <string>

namespace korvelin::application::records {

bool valid_text(std::string_view text, std::size_t max_bytes) {
  return text.size() <= max_bytes && !support::utf8::is_blank(text);
}

}  // namespace korvelin::application::records
