#include "korvelin-vocab/application_error.hpp"

#include <array>

namespace korvelin::vocab {

namespace {

constexpr std::array<std::string_view, ApplicationError::kind_count> kNames{{
    "InvalidInput",
    "Forbidden",
    "PolicyDenied",
    "ProjectMismatch",
    "BindingMismatch",
    "NotFound",
    "VersionConflict",
    "IdempotencyConflict",
    "UnsupportedSchema",
    "CorruptStore",
    "Storage",
    "Busy",
    "Domain",
    "DeliveryBlocked",
    "StaleClaim",
    "InvalidTransition",
    "BackupExists",
    "BackupFailed",
    "SessionNotConfirmed",
    "SessionNeedsReconciliation",
    "RunAlreadyBound",
    "InvalidPlan",
    "DependencyUnsatisfied",
    "HumanReviewRequired",
    "ConfigurationConfirmationRequired",
    "BudgetExhausted",
    "ExecutionPolicyRequired",
    "RetryLimitExhausted",
    "SideEffectCheckRequired",
}};

}  // namespace

std::string_view application_error_kind_name(ApplicationError::Kind kind) {
  return kNames[static_cast<std::size_t>(kind)];
}

std::string application_error_text(const ApplicationError& error) {
  std::string text(application_error_kind_name(error.kind()));
  if (error.kind() == ApplicationError::Domain) {
    text += '(';
    text += error.task_error().name();
    text += ')';
  }
  return text;
}

void PrintTo(const ApplicationError& error, std::ostream* os) { *os << application_error_text(error); }

CollaborationErrorKind error_kind_from_task_error(const ApplicationError& error) {
  using A = ApplicationError;
  using C = CollaborationErrorKind;
  switch (error.kind()) {
    case A::InvalidInput: return C::InvalidInput;
    case A::Forbidden:
    case A::PolicyDenied: return C::Forbidden;
    case A::NotFound: return C::NotFound;
    case A::VersionConflict: return C::VersionConflict;
    case A::IdempotencyConflict: return C::IdempotencyConflict;
    case A::Busy: return C::Busy;
    case A::Domain:
    case A::DeliveryBlocked:
    case A::InvalidTransition: return C::InvalidTransition;
    case A::InvalidPlan: return C::InvalidPlan;
    case A::DependencyUnsatisfied: return C::DependencyUnsatisfied;
    case A::HumanReviewRequired: return C::HumanReviewRequired;
    case A::ConfigurationConfirmationRequired: return C::ConfigurationConfirmationRequired;
    case A::BudgetExhausted: return C::BudgetExhausted;
    case A::ExecutionPolicyRequired: return C::ExecutionPolicyRequired;
    case A::RetryLimitExhausted: return C::RetryLimitExhausted;
    case A::SideEffectCheckRequired: return C::SideEffectCheckRequired;
    case A::ProjectMismatch:
    case A::BindingMismatch:
    case A::UnsupportedSchema:
    case A::CorruptStore:
    case A::Storage:
    case A::StaleClaim:
    case A::BackupExists:
    case A::BackupFailed:
    case A::SessionNotConfirmed:
    case A::SessionNeedsReconciliation:
    case A::RunAlreadyBound: return C::Storage;
  }
  // Only reachable through a value cast from outside the enumeration.
  return C::Storage;
}

}  // namespace korvelin::vocab
