#pragma once
// Application records are plain values: copies share nothing, and equality
// compares every member in declaration order (an absent optional part equals
// only another absent one; lists element by element, maps key by key), which
// is what each record's defaulted `operator==` does. These are the
// comparisons on which the service's replay decisions depend where that
// member-wise equality is not the right one: a workspace directory is
// compared as a path, not as bytes.
#include <string_view>

#include "korvelin-domain/fine_rules.hpp"

namespace korvelin::application {

// Paths compared component by component: "/" separates, repeated and
// trailing separators and "." components after the first do not count,
// ".." is kept as a component of its own, every component is compared
// byte for byte ("\" is an ordinary byte, case matters). An absolute path
// never equals a relative one.
bool same_path(std::string_view a, std::string_view b);

// Every member equal, the workspace as a path; absent domains equal only
// absent domains.
bool same_fine_rule_grant(const domain::FineRuleGrant& a, const domain::FineRuleGrant& b);

}  // namespace korvelin::application
