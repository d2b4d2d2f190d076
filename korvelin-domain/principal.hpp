#pragma once
// Who acts on a task: the project, the acting party's name and its role.
// Stored with every task step, command request and inbox fact.
#include "korvelin-support/json/record.hpp"

#include <string>
#include <string_view>
#include <variant>

namespace korvelin::domain {

namespace role {
struct User {
  bool operator==(const User&) const = default;
};
struct Coordinator {
  std::string instance;
  bool operator==(const Coordinator&) const = default;
};
struct Instance {
  std::string instance;
  bool operator==(const Instance&) const = default;
};
struct Runtime {
  std::string task;
  std::string run;
  std::string instance;
  bool operator==(const Runtime&) const = default;
};
struct SessionRuntime {
  std::string session;
  std::string attempt;
  std::string instance;
  bool operator==(const SessionRuntime&) const = default;
};
struct Dispatcher {
  bool operator==(const Dispatcher&) const = default;
};
}  // namespace role

// Externally tagged: "User" and "Dispatcher" as bare strings, the others as
// a one-member object named after the variant. Texts are kept as read.
struct Role : std::variant<role::User, role::Coordinator, role::Instance, role::Runtime, role::SessionRuntime,
                           role::Dispatcher> {
  using variant::variant;
};
const json::Variant& describe(json::of<Role>);

// The variant's name ("User", "Coordinator", ...).
std::string_view role_name(const Role& role);

struct Principal {
  std::string project;
  std::string subject;
  Role role;
  bool operator==(const Principal&) const = default;

  static json::Decoded<Principal> from_json(std::string_view text);
  std::string write_json() const;
  json::Value to_value() const;
};
const json::Record& describe(json::of<Principal>);

}  // namespace korvelin::domain
