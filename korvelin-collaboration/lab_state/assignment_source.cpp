#include "korvelin-collaboration/lab_state/assignment_source.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::lab_state {

OriginalSource::OriginalSource(AssignmentSource source)
    : source_(std::make_unique<AssignmentSource>(std::move(source))) {}
OriginalSource::OriginalSource(const OriginalSource& other)
    : source_(other.source_ ? std::make_unique<AssignmentSource>(*other.source_) : nullptr) {}
OriginalSource& OriginalSource::operator=(const OriginalSource& other) {
  if (this != &other) *this = OriginalSource(other);
  return *this;
}
OriginalSource::~OriginalSource() = default;
bool OriginalSource::operator==(const OriginalSource& other) const {
  if (empty() || other.empty()) return empty() == other.empty();
  return *source_ == *other.source_;
}

const AssignmentSource& AssignmentSource::first() const {
  const AssignmentSource* at = this;
  for (;;) {
    const OriginalSource* original = nullptr;
    if (const auto* named = std::get_if<assignment_source::Named>(at)) original = &named->original;
    if (const auto* ambiguous = std::get_if<assignment_source::Ambiguous>(at)) original = &ambiguous->original;
    if (original == nullptr || original->empty()) return *at;
    at = original->get();
  }
}

namespace {

using namespace json::table;
using json::Alt;
using json::Field;
using json::Record;
using json::Unknown;
using json::Variant;
namespace as = assignment_source;
namespace st = source_target;
namespace so = source_operation;


constexpr Field named_fields[] = {
    field<&as::Named::messages>("messages"),
    field<&as::Named::members>("members"),
    field<&as::Named::confirmed_by>("confirmed_by", defaulted, omit_if_none),
    field<&as::Named::original>("original", defaulted, omit_if_empty),
};
constexpr Record named_form{"Named", named_fields, Unknown::skip, "AssignmentSource"};
constexpr Field ambiguous_fields[] = {
    field<&as::Ambiguous::messages>("messages"),
    field<&as::Ambiguous::original>("original", defaulted, omit_if_empty),
};
constexpr Record ambiguous_form{"Ambiguous", ambiguous_fields, Unknown::skip, "AssignmentSource"};
constexpr Alt source_alts[] = {
    unit<AssignmentSource, as::Unrestricted>("unrestricted", Unknown::skip),
    record<AssignmentSource, as::Named>("named", named_form),
    record<AssignmentSource, as::Ambiguous>("ambiguous", ambiguous_form),
};
constexpr Variant source_table{"AssignmentSource", internal("state"), source_alts};

constexpr Field task_fields[] = {field<&st::Task::task>("task")};
constexpr Record task_form{"Task", task_fields, Unknown::skip, "SourceTarget"};
constexpr Field revision_target_fields[] = {
    field<&st::Revision::task>("task"),
    field<&st::Revision::revision>("revision"),
};
constexpr Record revision_target_form{"Revision", revision_target_fields, Unknown::skip, "SourceTarget"};
constexpr Field plan_target_fields[] = {
    field<&st::Plan::plan>("plan"),
    field<&st::Plan::version>("version"),
};
constexpr Record plan_target_form{"Plan", plan_target_fields, Unknown::skip, "SourceTarget"};
constexpr Alt target_alts[] = {
    record<SourceTarget, st::Task>("task", task_form),
    record<SourceTarget, st::Revision>("revision", revision_target_form),
    record<SourceTarget, st::Plan>("plan", plan_target_form),
};
constexpr Variant target_table{"SourceTarget", internal("kind"), target_alts};

constexpr Field revision_command_fields[] = {
    field<&RevisionCommand::id>("id"),
    field<&RevisionCommand::task>("task"),
    field<&RevisionCommand::expected_version>("expected_version"),
    field<&RevisionCommand::command>("command"),
};
constexpr Record revision_command{"RevisionCommand", revision_command_fields, Unknown::skip};

constexpr Field plan_operation_fields[] = {
    field<&so::Plan::id>("id"),
    field<&so::Plan::plan>("plan"),
    field<&so::Plan::expected_version>("expected_version"),
    field<&so::Plan::command>("command"),
};
constexpr Record plan_operation_form{"Plan", plan_operation_fields, Unknown::skip, "SourceOperation"};
constexpr Field revision_operation_fields[] = {field<&so::Revision::request>("request")};
constexpr Record revision_operation_form{"Revision", revision_operation_fields, Unknown::skip, "SourceOperation"};
constexpr Alt operation_alts[] = {
    record<SourceOperation, so::Plan>("plan", plan_operation_form),
    record<SourceOperation, so::Revision>("revision", revision_operation_form),
};
constexpr Variant operation_table{"SourceOperation", internal("kind"), operation_alts};

constexpr Field binding_fields[] = {
    field<&SourceBinding::target>("target"),
    field<&SourceBinding::source>("source"),
};
constexpr Record binding{"SourceBinding", binding_fields, Unknown::skip};

constexpr Field intent_fields[] = {
    field<&SourceIntent::coordinator>("coordinator"),
    field<&SourceIntent::operation>("operation"),
    field<&SourceIntent::bindings>("bindings"),
    field<&SourceIntent::completed>("completed"),
    field<&SourceIntent::abandoned>("abandoned"),
};
constexpr Record intent{"SourceIntent", intent_fields, Unknown::skip};

}  // namespace

const json::Variant& describe(json::of<AssignmentSource>) { return source_table; }
const json::Variant& describe(json::of<SourceTarget>) { return target_table; }
const json::Record& describe(json::of<RevisionCommand>) { return revision_command; }
const json::Variant& describe(json::of<SourceOperation>) { return operation_table; }
const json::Record& describe(json::of<SourceBinding>) { return binding; }
const json::Record& describe(json::of<SourceIntent>) { return intent; }

}  // namespace korvelin::collab::lab_state

namespace korvelin::json::detail {

void CodecFor<collab::lab_state::OriginalSource>::read(ReadCtx& ctx, void* out) {
  auto& original = *static_cast<collab::lab_state::OriginalSource*>(out);
  if (ctx.src->peek() == Token::Null) {
    ctx.src->take_null();
    original = collab::lab_state::OriginalSource{};
    return;
  }
  collab::lab_state::AssignmentSource source;
  codec_of<collab::lab_state::AssignmentSource>().read(ctx, &source);
  original = collab::lab_state::OriginalSource(std::move(source));
}

void CodecFor<collab::lab_state::OriginalSource>::write(Sink& sink, const void* in) {
  const auto& original = *static_cast<const collab::lab_state::OriginalSource*>(in);
  if (original.empty()) {
    sink.null();
  } else {
    codec_of<collab::lab_state::AssignmentSource>().write(sink, original.get());
  }
}

}  // namespace korvelin::json::detail
