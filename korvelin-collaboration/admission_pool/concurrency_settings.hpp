#pragma once
// The stored form of the service's concurrency settings, `concurrency.json`:
// the limits in force, their version, and every accepted change under its
// command id (so that a repeated change is recognised, also across
// restarts). The change request `Update` is the body of the concurrency PUT
// and the value of each journal entry.
#include <cstdint>
#include <map>
#include <string>

#include "korvelin-collaboration/admission_pool/concurrency_limits.hpp"
#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::admission_pool {

struct Update {
  std::string command_id;
  std::string expected_version;  // decimal digits, checked by the update
  ConcurrencyLimits limits;
  bool operator==(const Update&) const = default;
};
const json::Record& describe(json::of<Update>);

struct Saved {
  std::uint64_t version = 0;
  ConcurrencyLimits limits;
  std::map<std::string, Update> commands;  // by command id, byte order
  bool operator==(const Saved&) const = default;
};
const json::Record& describe(json::of<Saved>);

}  // namespace korvelin::collab::admission_pool
