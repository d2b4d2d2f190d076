#include "korvelin-application/outbox.hpp"

#include "korvelin-domain/identity.hpp"
#include "korvelin-support/json/table.hpp"

#include <algorithm>

namespace korvelin::application {
namespace {

using namespace json::table;
using domain::task::Run;
using domain::task::Task;
namespace recipient = outbound_recipient;
namespace receipt = write_receipt;

constexpr json::Alt recipient_alts[] = {
    unit<OutboundRecipient, recipient::User>("User"),
    newtype<OutboundRecipient, recipient::Instance, &recipient::Instance::id>("Instance"),
};
constexpr json::Variant recipient_table{"OutboundRecipient", external(), recipient_alts};

constexpr json::Field message_fields[] = {
    field<&OutboundMessage::project>("project"),
    field<&OutboundMessage::task>("task"),
    field<&OutboundMessage::run>("run"),
    field<&OutboundMessage::revision>("revision"),
    field<&OutboundMessage::executor>("executor"),
    field<&OutboundMessage::recipient>("recipient"),
    field<&OutboundMessage::reply_to>("reply_to"),
    field<&OutboundMessage::kind>("kind"),
    field<&OutboundMessage::requirements>("requirements"),  // null for Stop and Feedback
    field<&OutboundMessage::command>("command"),
};
constexpr json::Record message_form{"OutboundMessage", message_fields};

constexpr json::Field written_fields[] = {field<&receipt::Written::bytes>("bytes")};
constexpr json::Record written_form{"Written", written_fields, json::Unknown::skip, "WriteReceipt"};
constexpr json::Field indeterminate_fields[] = {field<&receipt::Indeterminate::bytes_confirmed>("bytes_confirmed")};
constexpr json::Record indeterminate_form{"Indeterminate", indeterminate_fields, json::Unknown::skip, "WriteReceipt"};
constexpr json::Alt receipt_alts[] = {
    record<WriteReceipt, receipt::Written>("Written", written_form),
    unit<WriteReceipt, receipt::NotWritten>("NotWritten"),
    record<WriteReceipt, receipt::Indeterminate>("Indeterminate", indeterminate_form),
};
constexpr json::Variant receipt_table{"WriteReceipt", external(), receipt_alts};


const Run* first_run(const Task& task, std::string_view run_id) {
  const auto it = std::ranges::find(task.runs, run_id, &Run::id);
  return it == task.runs.end() ? nullptr : &*it;
}

std::uint32_t latest_revision(const Task& task) { return task.revisions.back().number; }

bool live(const Run& run) { return !run.exit.has_value(); }

bool execution_kind(OutboundKind kind) { return kind == OutboundKind::Execute || kind == OutboundKind::AdoptRevision; }

}  // namespace

const json::Variant& describe(json::of<OutboundRecipient>) { return recipient_table; }
const json::Record& describe(json::of<OutboundMessage>) { return message_form; }
const json::Variant& describe(json::of<WriteReceipt>) { return receipt_table; }

namespace records {

Result<OutboundMessage> outbound_message_for_run(const Task& task, std::string_view run_id, std::uint32_t revision,
                                                 OutboundKind kind, const domain::Command& command) {
  const Run* run = first_run(task, run_id);
  if (run == nullptr) return fail(ApplicationError::Kind::CorruptStore);
  OutboundMessage message{task.project_id, task.id, std::string(run_id), revision, run->instance_id, {}, {}, kind,
                          std::nullopt,    command};
  if (run->coordinator_id) {
    message.reply_to = recipient::Instance{*run->coordinator_id};
  } else {
    message.reply_to = recipient::User{};
  }
  if (kind == OutboundKind::Feedback) {
    message.recipient = message.reply_to;
    return message;
  }
  message.recipient = recipient::Instance{run->instance_id};
  if (kind == OutboundKind::Stop) return message;

  const auto found = std::ranges::find(task.revisions, revision, &domain::task::Revision::number);
  if (found == task.revisions.end()) return fail(ApplicationError::Kind::CorruptStore);
  const domain::task::Requirements& r = found->requirements;
  message.requirements = domain::Requirements{r.goal, r.work_scope, r.deliverables, r.acceptance_criteria, std::nullopt};
  return message;
}

}  // namespace records

namespace outbox {

Result<std::vector<OutboundMessage>> command_messages(const Task& task, const domain::Command& command) {
  std::vector<OutboundMessage> messages;
  const auto add = [&](std::string_view run_id, std::uint32_t revision, OutboundKind kind) -> Result<void> {
    auto message = records::outbound_message_for_run(task, run_id, revision, kind, command);
    if (!message) return std::unexpected(message.error());
    messages.push_back(std::move(*message));
    return {};
  };
  Result<void> built;
  if (const auto* authorize = std::get_if<domain::command::Authorize>(&command)) {
    if (const auto* target = std::get_if<domain::execution_target::ExistingRun>(&authorize->target)) {
      built = add(target->run, authorize->revision, OutboundKind::AdoptRevision);
    }
  } else if (const auto* dispatch = std::get_if<domain::command::Dispatch>(&command)) {
    built = add(dispatch->run, latest_revision(task), OutboundKind::Execute);
  } else if (std::holds_alternative<domain::command::Pause>(command) ||
             std::holds_alternative<domain::command::Cancel>(command)) {
    for (const Run& run : task.runs) {
      if (!live(run) || run.withdrawal) continue;
      built = add(run.id, run.dispatched_revision, OutboundKind::Stop);
      if (!built) break;
    }
  } else if (const auto* fact = std::get_if<domain::Fact>(&command)) {
    built = add(fact->run_id, fact->revision, OutboundKind::Feedback);
  }
  if (!built) return std::unexpected(built.error());
  return messages;
}

bool submission_accepted(const Task& task, std::string_view run_id) {
  return std::ranges::any_of(task.reviews, [&](const domain::task::Review& review) {
    if (review.outcome != domain::ReviewOutcome::Accepted) return false;
    const auto submission = std::ranges::find(task.submissions, review.submission_id, &domain::task::Submission::id);
    return submission != task.submissions.end() && submission->run_id == run_id;
  });
}

Result<bool> authorization_covers_run(const Task& task, const OutboundMessage& message, const Run& run) {
  // Builders only write checked run ids; one that fails the check was never
  // written by them.
  if (!domain::identity::check(message.run)) return fail(ApplicationError::Kind::CorruptStore);
  for (const domain::task::Authorization& authorization : task.authorizations) {
    if (authorization.revision != message.revision || authorization.instance_id != run.instance_id) continue;
    if (const auto* target = std::get_if<domain::execution_target::ExistingRun>(&authorization.target)) {
      if (target->run == message.run) return true;
    } else if (authorization.consumed_by == run.id) {
      return true;
    }
  }
  return false;
}

Result<void> delivery_check(const Task& task, const OutboundMessage& message) {
  if (message.project != task.project_id || message.task != task.id) return fail(ApplicationError::Kind::CorruptStore);
  const Run* run = first_run(task, message.run);
  if (run == nullptr || run->instance_id != message.executor) return fail(ApplicationError::Kind::CorruptStore);
  if (run->withdrawal) return fail(ApplicationError::Kind::DeliveryBlocked);

  using domain::task::ControlState;
  bool deliverable = false;
  switch (message.kind) {
    case OutboundKind::Stop:
      deliverable = live(*run) && task.control != ControlState::Active;
      break;
    case OutboundKind::Feedback:
      deliverable = task.control == ControlState::Active;
      break;
    case OutboundKind::Execute:
    case OutboundKind::AdoptRevision: {
      deliverable = task.control == ControlState::Active && task.stage != domain::task::TaskStage::Completed &&
                    message.revision == latest_revision(task) && live(*run) && !submission_accepted(task, run->id);
      if (deliverable) {
        auto covered = authorization_covers_run(task, message, *run);
        if (!covered) return std::unexpected(covered.error());
        deliverable = *covered;
      }
      break;
    }
  }
  if (!deliverable) return fail(ApplicationError::Kind::DeliveryBlocked);
  return {};
}

std::optional<std::string_view> retire_reason(const Task& task, const OutboundMessage& message) {
  if (message.kind == OutboundKind::Feedback) return std::nullopt;
  const Run* run = first_run(task, message.run);
  if (run == nullptr) return std::nullopt;
  if (!live(*run)) return "run_ended";
  if (run->withdrawal) return "run_withdrawn";
  if (execution_kind(message.kind) && message.revision < latest_revision(task)) return "revision_superseded";
  return std::nullopt;
}

}  // namespace outbox
}  // namespace korvelin::application
