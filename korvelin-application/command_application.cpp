#include "korvelin-application/command_application.hpp"

#include "korvelin-domain/identity.hpp"
#include "korvelin-support/result.hpp"

#include <type_traits>
#include <utility>

namespace korvelin::application::records {
namespace {

namespace cmd = domain::command;
namespace fk = domain::fact_kind;
using domain::task::Task;


Result<void> check(std::string_view id) {
  if (!domain::identity::check(id)) return invalid();
  return {};
}

Result<std::string> parse(const std::string& id) {
  auto parsed = domain::identity::parse_str(id);
  if (!parsed) return invalid();
  return std::move(*parsed).into_string();
}

Result<std::optional<std::string>> parse_optional(const std::optional<std::string>& id) {
  if (!id) return std::optional<std::string>{};
  KV_TRY(std::string parsed, parse(*id));
  return std::optional<std::string>{std::move(parsed)};
}

Result<void> from_task(domain::task::TaskResult<void> result) {
  if (!result) return std::unexpected<ApplicationError>(result.error());
  return {};
}

// The role's own instance when it is a coordinator or an instance.
const std::string* role_instance(const domain::Role& role) {
  if (const auto* c = std::get_if<domain::role::Coordinator>(&role)) return &c->instance;
  if (const auto* i = std::get_if<domain::role::Instance>(&role)) return &i->instance;
  return nullptr;
}

bool is_user(const domain::Role& role) { return std::holds_alternative<domain::role::User>(role); }

bool may_record_fact(const domain::Role& role, const Task& task, const domain::Fact& fact) {
  if (const std::string* instance = role_instance(role)) {
    const bool agent_kind = std::holds_alternative<fk::Adoption>(fact.kind) || std::holds_alternative<fk::Submitted>(fact.kind);
    return *instance == fact.instance_id && agent_kind;
  }
  if (const auto* runtime = std::get_if<domain::role::Runtime>(&role)) {
    return runtime->task == task.id && runtime->run == fact.run_id && runtime->instance == fact.instance_id;
  }
  return false;
}

bool blank(std::string_view text) { return domain::identity::is_blank(text); }

Result<void> record_fact(Task& task, const domain::Fact& fact) {
  KV_TRY_VOID(check(fact.run_id));
  if (fact.revision == 0) return invalid();
  KV_TRY(std::string instance, parse(fact.instance_id));
  const domain::task::Run* run = task.find_run(fact.run_id);
  if (run == nullptr) return std::unexpected<ApplicationError>(TaskError::UnknownRun);
  if (run->instance_id != instance) return fail(ApplicationError::Kind::BindingMismatch);

  if (const auto* adoption = std::get_if<fk::Adoption>(&fact.kind)) {
    const domain::task::Authorization* authorization = task.find_authorization(adoption->authorization);
    if (authorization == nullptr) return std::unexpected<ApplicationError>(TaskError::UnknownAuthorization);
    if (authorization->revision != fact.revision || authorization->instance_id != instance) {
      return fail(ApplicationError::Kind::BindingMismatch);
    }
    return from_task(task.record_adoption(fact.run_id, adoption->authorization));
  }
  if (const auto* submitted = std::get_if<fk::Submitted>(&fact.kind)) {
    const domain::Submission& submission = submitted->submission;
    KV_TRY(std::string submission_id, parse(submission.id));
    auto content = domain::task::Submission::from_fact(submission.summary, submission.artifacts, submission.checks,
                                                       submission.remaining_work);
    if (!content) return std::unexpected<ApplicationError>(content.error());
    content->outcome = submission.outcome;
    // The revision is the task's to judge: a submission may name another.
    return from_task(task.record_submission(std::move(submission_id), fact.run_id, fact.revision, std::move(*content)));
  }

  if (run->dispatched_revision != fact.revision) return fail(ApplicationError::Kind::BindingMismatch);
  return std::visit(
      [&](const auto& kind) -> Result<void> {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, fk::Delivery>) {
          return from_task(task.record_delivery(fact.run_id));
        } else if constexpr (std::is_same_v<K, fk::Started>) {
          return from_task(task.record_started(fact.run_id));
        } else if constexpr (std::is_same_v<K, fk::Exited>) {
          return from_task(task.record_exit(fact.run_id, kind.outcome));
        } else if constexpr (std::is_same_v<K, fk::Observation>) {
          if (blank(kind.category) || blank(kind.detail)) return invalid();
          return {};
        } else {
          return {};  // adoptions and submissions were handled above
        }
      },
      static_cast<const domain::FactKind::variant&>(fact.kind));
}

Result<void> resume(Task& task) {
  switch (task.control) {
    case domain::task::ControlState::Cancelled:
      return std::unexpected<ApplicationError>(TaskError::Cancelled);
    case domain::task::ControlState::Paused:
      task.control = domain::task::ControlState::Active;
      task.controls.push_back(domain::task::ControlEntry{std::nullopt, domain::task::ControlKind::Resume});
      return {};
    case domain::task::ControlState::Active:
      break;
  }
  return std::unexpected<ApplicationError>(TaskError::NotPaused);
}

domain::task::Review task_review(const domain::Review& review, std::string id, std::string submission_id,
                                 std::optional<std::string> actor) {
  return domain::task::Review{std::move(id),       std::move(submission_id), review.rationale, review.assessments,
                              std::move(actor),    review.revision,          review.outcome};
}

}  // namespace

bool owns_task(const domain::Role& role, const Task& task) {
  const std::string* instance = role_instance(role);
  return instance != nullptr && task.coordinator_id && *task.coordinator_id == *instance;
}

Result<void> authorize_principal(const domain::Role& role, const Task& task, const domain::Command& command) {
  bool allowed = false;
  if (std::holds_alternative<cmd::ReopenBound>(command) || std::holds_alternative<cmd::Handoff>(command) ||
      std::holds_alternative<cmd::RebindCoordinator>(command)) {
    allowed = is_user(role);
  } else if (std::holds_alternative<cmd::Create>(command)) {
    allowed = is_user(role) || (std::holds_alternative<domain::role::Coordinator>(role) && owns_task(role, task));
  } else if (const auto* fact = std::get_if<domain::Fact>(&command)) {
    allowed = may_record_fact(role, task, *fact);
  } else {
    allowed = is_user(role) || owns_task(role, task);
  }
  if (!allowed) return fail(ApplicationError::Kind::Forbidden);
  return {};
}

Result<std::optional<std::string>> principal_actor(const domain::Principal& principal) {
  if (is_user(principal.role)) return std::optional<std::string>{};
  const std::string* instance = role_instance(principal.role);
  if (instance == nullptr) return fail(ApplicationError::Kind::Forbidden);
  KV_TRY(std::string actor, parse(*instance));
  return std::optional<std::string>{std::move(actor)};
}

Result<domain::task::Requirements> requirements_from_input(const domain::Requirements& input) {
  if (input.fine_rules) KV_TRY_VOID(input.fine_rules->validate());
  auto requirements = domain::task::Requirements::create(input.goal, input.work_scope, input.deliverables,
                                                         input.acceptance_criteria);
  if (!requirements) return std::unexpected<ApplicationError>(requirements.error());
  return std::move(*requirements);
}

Result<void> apply_command(Task& task, const domain::Command& command, const domain::Principal& principal) {
  return std::visit(
      [&](const auto& c) -> Result<void> {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, cmd::Authorize>) {
          KV_TRY_VOID(check(c.authorization));
          if (c.revision == 0) return invalid();
          KV_TRY(std::string instance, parse(c.instance));
          domain::ExecutionTarget target = c.target;
          if (auto* existing = std::get_if<domain::execution_target::ExistingRun>(&target)) {
            KV_TRY(existing->run, parse(existing->run));
          }
          return from_task(task.authorize(c.authorization, c.revision, std::move(instance), std::move(target)));
        } else if constexpr (std::is_same_v<C, cmd::Dispatch>) {
          KV_TRY_VOID(check(c.run));
          KV_TRY_VOID(check(c.authorization));
          std::optional<domain::task::RunRetry> retry;
          if (c.retry) {
            KV_TRY(std::string after, parse(c.retry->first));
            retry = domain::task::RunRetry{std::move(after), c.retry->second};  // the reason is the task's to judge
          }
          return from_task(task.dispatch(c.run, c.authorization, std::move(retry)));
        } else if constexpr (std::is_same_v<C, cmd::RevokeAuthorization>) {
          KV_TRY_VOID(check(c.authorization));
          KV_TRY(auto actor, principal_actor(principal));
          return from_task(task.revoke_authorization(c.authorization, c.command_id, std::move(actor), c.reason));
        } else if constexpr (std::is_same_v<C, cmd::Revise>) {
          if (c.revision == 0) return invalid();
          KV_TRY(auto requirements, requirements_from_input(c.requirements));
          auto revised = task.revise(c.revision, std::move(requirements), c.reason);
          if (!revised) return std::unexpected<ApplicationError>(revised.error());
          return {};
        } else if constexpr (std::is_same_v<C, cmd::Pause>) {
          return from_task(task.pause(c.reason));
        } else if constexpr (std::is_same_v<C, cmd::Resume>) {
          return resume(task);
        } else if constexpr (std::is_same_v<C, cmd::Cancel>) {
          return from_task(task.cancel(c.reason));
        } else if constexpr (std::is_same_v<C, domain::Review>) {
          KV_TRY_VOID(check(c.id));
          KV_TRY_VOID(check(c.submission_id));
          if (c.revision == 0) return invalid();
          KV_TRY(auto actor, principal_actor(principal));
          return from_task(task.review(task_review(c, c.id, c.submission_id, std::move(actor))));
        } else if constexpr (std::is_same_v<C, cmd::Reopen>) {
          KV_TRY(auto actor, principal_actor(principal));
          return from_task(task.reopen(std::move(actor), c.destination, c.reason));
        } else if constexpr (std::is_same_v<C, cmd::ReopenBound>) {
          KV_TRY(auto actor, principal_actor(principal));
          KV_TRY(auto coordinator, parse_optional(c.coordinator));
          return from_task(task.reopen_bound(std::move(actor), c.destination, c.reason, c.command_id,
                                             std::move(coordinator)));
        } else if constexpr (std::is_same_v<C, cmd::Handoff>) {
          KV_TRY(auto coordinator, parse_optional(c.coordinator));
          return from_task(task.handoff(c.command_id, std::move(coordinator), c.reason));
        } else if constexpr (std::is_same_v<C, cmd::RebindCoordinator>) {
          KV_TRY(auto coordinator, parse_optional(c.coordinator));
          return from_task(task.rebind_coordinator(c.command_id, std::move(coordinator), c.reason));
        } else if constexpr (std::is_same_v<C, cmd::WithdrawRun>) {
          KV_TRY_VOID(check(c.run));
          KV_TRY(auto actor, principal_actor(principal));
          return from_task(task.withdraw_run(c.run, c.command_id, std::move(actor), c.reason, c.at_ms));
        } else if constexpr (std::is_same_v<C, domain::Fact>) {
          return record_fact(task, c);
        } else {
          // Create makes the task and ReconcileFact names a stored fact: the
          // callers apply both themselves, so either one here is a step that
          // should never have been stored.
          return fail(ApplicationError::Kind::CorruptStore);
        }
      },
      static_cast<const domain::Command::variant&>(command));
}

}  // namespace korvelin::application::records
