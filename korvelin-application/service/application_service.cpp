#include "korvelin-application/service/application_service.hpp"

#include "korvelin-support/result.hpp"
#include "korvelin-vocab/identity.hpp"

namespace korvelin::application {

namespace role = domain::role;

namespace {

bool identifier(std::string_view text) { return vocab::identity::check(text).has_value(); }

bool role_ids_valid(const domain::Role& principal_role) {
  if (const auto* c = std::get_if<role::Coordinator>(&principal_role)) return identifier(c->instance);
  if (const auto* i = std::get_if<role::Instance>(&principal_role)) return identifier(i->instance);
  if (const auto* r = std::get_if<role::Runtime>(&principal_role)) {
    return identifier(r->task) && identifier(r->run) && identifier(r->instance);
  }
  if (const auto* s = std::get_if<role::SessionRuntime>(&principal_role)) {
    return identifier(s->session) && identifier(s->attempt) && identifier(s->instance);
  }
  return true;
}

}  // namespace

Result<domain::Principal> resolve_principal(const ApplicationService& service, std::string_view caller_key) {
  if (!service.principals) return fail(ApplicationError::Kind::Forbidden);
  std::optional<domain::Principal> principal = service.principals->lookup(caller_key);
  if (!principal) return fail(ApplicationError::Kind::Forbidden);
  if (principal->project != service.project_id()) return fail(ApplicationError::Kind::ProjectMismatch);
  if (!identifier(principal->subject) || !role_ids_valid(principal->role)) return invalid();
  return std::move(*principal);
}

Result<domain::Principal> resolve_dispatcher(const ApplicationService& service, std::string_view caller_key) {
  KV_TRY(domain::Principal principal, resolve_principal(service, caller_key));
  if (!std::holds_alternative<role::Dispatcher>(principal.role)) return fail(ApplicationError::Kind::Forbidden);
  return principal;
}

Result<void> check_policy(const ApplicationService& service, const domain::Principal& principal,
                          const PolicyAction& action) {
  if (service.policy.denies(principal, action)) return fail(ApplicationError::Kind::PolicyDenied);
  return {};
}

}  // namespace korvelin::application
