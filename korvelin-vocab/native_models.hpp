#pragma once
// Service tiers: the word an agent takes for a tier that a user or a stored
// setting names, possibly by an alias.
#include <optional>
#include <string_view>

namespace korvelin::vocab::native_models {

// "fast" and "priority" give "priority"; "flex", "default" and "ultrafast"
// give themselves; anything else (another case, surrounding blanks, the
// empty text) gives none.
std::optional<std::string_view> service_tier_name(std::string_view tier);

}  // namespace korvelin::vocab::native_models
