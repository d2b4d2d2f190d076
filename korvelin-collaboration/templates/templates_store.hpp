#pragma once
// Plan templates: reusable plan definitions kept for all projects in one
// `templates.sqlite`. A template is a series of immutable versions; two
// built-in templates are seeded when the file is created. Templates change
// only through the journalled commands Create, Update and Copy: the same
// command id with the same request text (byte for byte) gives back its first
// result and writes nothing, another request under that id is
// IdempotencyConflict. Every command runs in one immediate transaction, so a
// failure leaves no version and no journal row behind.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korvelin-application/plan.hpp"
#include "korvelin-collaboration/store/statements.hpp"
#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::templates {

namespace db = store::db;
using store::ErrorKind;
using store::StoreResult;

// Another writer that holds the lock longer than this makes a command Busy;
// the caller may retry it under the same command id.
inline constexpr std::chrono::milliseconds kBusyTimeout{200};
// The limit of a copy's new name, in bytes.
inline constexpr std::size_t kMaxNameBytes = 16384;

// One version of a template, as stored and returned.
struct TemplateView {
  std::string template_id;
  std::string version;  // decimal digits, written without leading zeros
  bool builtin = false;
  std::optional<application::TemplateRef> copied_from;  // written as null when none
  application::PlanDefinition definition;
  bool operator==(const TemplateView&) const = default;
};
const json::Record& describe(json::of<TemplateView>);

namespace template_command {
struct Create {
  std::string template_id;
  application::PlanDefinition definition;
  std::optional<application::TemplateRef> copied_from;  // written as null when none
  bool operator==(const Create&) const = default;
};
struct Update {
  std::string template_id;
  std::string expected_version;
  application::PlanDefinition definition;
  bool operator==(const Update&) const = default;
};
struct Copy {
  std::string template_id;
  std::string expected_version;
  std::string new_template_id;
  std::string name;
  bool operator==(const Copy&) const = default;
};
}  // namespace template_command

// Externally tagged: {"Update":{"template_id":…,"expected_version":…,"definition":…}}.
// Its compact text is the request journalled under the command id.
struct TemplateCommand
    : std::variant<template_command::Create, template_command::Update, template_command::Copy> {
  using variant::variant;
};
const json::Variant& describe(json::of<TemplateCommand>);

// A version text: ASCII digits only, not empty, value 1 to
// 9223372036854775807; leading zeros are accepted ("007" is 7). None for
// anything else.
std::optional<std::int64_t> parse_version(std::string_view text);

// Opens (creating when missing) the database at `path`, which must be
// absolute and end in a file name (else InvalidInput). A new, empty file
// gets the schema, its header ("KVTP", version 1) and the built-in
// templates in one transaction; any other header, or an unversioned file
// that already holds schema objects, is CorruptStore and stays as it was.
// The connection then runs in WAL with synchronous FULL.
StoreResult<db::Connection> open(std::string_view path);

// The latest version of every template, in template id order.
StoreResult<std::vector<TemplateView>> list_latest(db::Connection& connection);

// One version of a template, the latest when `version` is none.
// InvalidInput for an id that is not a request id or an invalid version
// text; NotFound when there is no such template or version.
StoreResult<TemplateView> read_template(db::Connection& connection, std::string_view template_id,
                                        std::optional<std::string_view> version = std::nullopt);

// Runs a command under `command_id` and returns the version it made (on a
// replay, the stored one).
StoreResult<TemplateView> apply_command(db::Connection& connection, std::string_view command_id,
                                        const TemplateCommand& command);

// InvalidInput for an id that is not a request id, VersionConflict when a
// template with this id exists (at any version).
StoreResult<void> ensure_absent(db::Connection& connection, std::string_view template_id);
// Inserts one version row with the view's id, parsed version and JSON text.
StoreResult<void> insert_template(db::Connection& connection, const TemplateView& view);
// The two seeded templates, "builtin-idea-validation" then
// "builtin-results-report".
std::vector<TemplateView> builtin_templates();

}  // namespace korvelin::collab::templates
