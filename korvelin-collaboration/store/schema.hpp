#pragma once
// The layout of `collaboration.sqlite` by schema version: the script that
// builds version 1, the step that takes a file from version N-1 to N, and
// the statements that prove each version's tables, columns and indexes exist
// (prepared only, never run).
#include <cstdint>
#include <span>
#include <string_view>

namespace korvelin::collab::store::schema {

inline constexpr std::uint32_t kCurrentVersion = 15;

// The batches of step `version` (1 = the creating script), run in order.
std::span<const std::string_view> step_batches(std::uint32_t version);
// The shape checks of `version` (possibly none).
std::span<const std::string_view> shape_checks(std::uint32_t version);

// Read observations of one connection: the temporary table and the trigger
// that counts updates of the document, then the six activity triggers.
std::span<const std::string_view> read_observation_batches();
// The latest activity time already in the tables, or NULL.
inline constexpr std::string_view kLatestActivity =
    "SELECT max(coalesce((SELECT max(observed_ms) FROM messages),-1),"
    "coalesce((SELECT max(started_ms) FROM turns),-1),"
    "coalesce((SELECT max(ended_ms) FROM turns),-1),"
    "coalesce((SELECT max(json_extract(record,'$.last_activity_at_ms')) FROM turns WHERE json_valid(record)),-1),"
    "coalesce((SELECT max(json_extract(record,'$.started_at_ms')) FROM activities WHERE json_valid(record)),-1),"
    "coalesce((SELECT max(json_extract(record,'$.ended_at_ms')) FROM activities WHERE json_valid(record)),-1))";

}  // namespace korvelin::collab::store::schema
