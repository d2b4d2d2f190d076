#pragma once
// Which team members the user's mentions allow to carry out a piece of work
// (`AssignmentSource`), and the intents that carry sources through a plan
// operation or task revision until they are recorded for their targets
// (`SourceIntent`). Both are `record` texts of `member_assignment_sources`
// rows; a stored source is compared with a new one, so equality is exact.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "korvelin-application/plan_command.hpp"
#include "korvelin-collaboration/lab_state/message_references.hpp"
#include "korvelin-domain/task_records.hpp"
#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::lab_state {

struct AssignmentSource;

// An optional nested source (a source's `original`), owned and deep-copied.
// Empty means none; it is left out when written, and null reads as empty.
class OriginalSource {
 public:
  OriginalSource() = default;
  explicit OriginalSource(AssignmentSource source);
  OriginalSource(const OriginalSource& other);
  OriginalSource(OriginalSource&&) noexcept = default;
  OriginalSource& operator=(const OriginalSource& other);
  OriginalSource& operator=(OriginalSource&&) noexcept = default;
  ~OriginalSource();

  bool empty() const { return source_ == nullptr; }
  const AssignmentSource* get() const { return source_.get(); }
  bool operator==(const OriginalSource& other) const;

 private:
  std::unique_ptr<AssignmentSource> source_;
};

namespace assignment_source {
struct Unrestricted {
  bool operator==(const Unrestricted&) const = default;
};
struct Named {
  std::vector<std::string> messages;
  std::vector<MemberMention> members;  // order matters for equality
  std::optional<std::string> confirmed_by;  // left out when none
  OriginalSource original;
  bool operator==(const Named&) const = default;
};
struct Ambiguous {
  std::vector<std::string> messages;
  OriginalSource original;
  bool operator==(const Ambiguous&) const = default;
};
}  // namespace assignment_source

// Tagged by `state`: "unrestricted", "named" or "ambiguous". Members a
// variant does not declare are skipped.
struct AssignmentSource
    : std::variant<assignment_source::Unrestricted, assignment_source::Named, assignment_source::Ambiguous> {
  using variant::variant;
  // The first source of the chain of `original`s (this one when it has none).
  const AssignmentSource& first() const;
};
const json::Variant& describe(json::of<AssignmentSource>);

namespace source_target {
struct Task {
  std::string task;
  bool operator==(const Task&) const = default;
};
struct Revision {
  std::string task;
  std::uint32_t revision = 0;
  bool operator==(const Revision&) const = default;
};
struct Plan {
  std::string plan;
  std::uint64_t version = 0;
  bool operator==(const Plan&) const = default;
};
}  // namespace source_target

// Tagged by `kind`: "task", "revision" or "plan"; other members are skipped.
struct SourceTarget : std::variant<source_target::Task, source_target::Revision, source_target::Plan> {
  using variant::variant;
};
const json::Variant& describe(json::of<SourceTarget>);

// A task command applied to one task under the operation id `id`.
struct RevisionCommand {
  std::string id;
  std::string task;
  std::optional<std::uint64_t> expected_version;  // written as null when none
  domain::Command command;
  bool operator==(const RevisionCommand&) const = default;
};
const json::Record& describe(json::of<RevisionCommand>);

namespace source_operation {
struct Plan {
  std::string id;
  std::string plan;
  std::uint64_t expected_version = 0;
  application::PlanCommand command;
  bool operator==(const Plan&) const = default;
};
struct Revision {
  RevisionCommand request;
  bool operator==(const Revision&) const = default;
};
}  // namespace source_operation

// Tagged by `kind`: "plan" or "revision".
struct SourceOperation : std::variant<source_operation::Plan, source_operation::Revision> {
  using variant::variant;
};
const json::Variant& describe(json::of<SourceOperation>);

struct SourceBinding {
  SourceTarget target;
  AssignmentSource source;
  bool operator==(const SourceBinding&) const = default;
};
const json::Record& describe(json::of<SourceBinding>);

// Every member is always written (`coordinator` as null when the user
// issued the operation); unknown members are skipped.
struct SourceIntent {
  std::optional<std::string> coordinator;
  SourceOperation operation;
  std::vector<SourceBinding> bindings;
  bool completed = false;
  bool abandoned = false;
  bool operator==(const SourceIntent&) const = default;
};
const json::Record& describe(json::of<SourceIntent>);

}  // namespace korvelin::collab::lab_state

// An original source is read and written as the source itself, or null.
template <>
struct korvelin::json::detail::CodecFor<korvelin::collab::lab_state::OriginalSource> {
  static void read(ReadCtx& ctx, void* out);
  static void write(Sink& sink, const void* in);
  static constexpr Codec codec{&read, &write};
};
