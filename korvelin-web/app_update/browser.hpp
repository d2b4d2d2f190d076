#pragma once
// Opens a URL or a local file in the user's browser through the desktop's
// opener (`xdg-open`), started directly without a shell. Success means the
// opener started; a reaper thread waits for it so no zombie is left.
#include <string>
#include <string_view>

#include "korvelin-support/result.hpp"

namespace korvelin::web::app_update {

// The opener's failure to start, as text for a warning line.
struct OpenError {
  std::string text;
  bool operator==(const OpenError&) const = default;
};

// Blocks while the opener is started. `opener` is the program looked up in
// PATH ("xdg-open" unless a test names another).
support::Result<void, OpenError> open_in_browser(std::string_view target, std::string_view opener = "xdg-open");

}  // namespace korvelin::web::app_update
