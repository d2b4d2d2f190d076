#pragma once
// The origins of the desktop shell's web view: its custom scheme, and the
// http and https forms of its fixed local host name. The service admits
// cross-origin API calls from exactly these texts (byte for byte), and the
// shell registers its scheme so that its pages send one of them.
#include <array>
#include <string_view>

namespace korvelin::vocab {

inline constexpr std::string_view kDesktopSchemeOrigin = "korvelin://localhost";
inline constexpr std::string_view kDesktopHttpOrigin = "http://korvelin.localhost";
inline constexpr std::string_view kDesktopHttpsOrigin = "https://korvelin.localhost";

inline constexpr std::array<std::string_view, 3> kDesktopOrigins{kDesktopSchemeOrigin, kDesktopHttpOrigin,
                                                                kDesktopHttpsOrigin};

}  // namespace korvelin::vocab
