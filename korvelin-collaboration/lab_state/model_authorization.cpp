#include "korvelin-collaboration/lab_state/model_authorization.hpp"

#include <charconv>
#include <string>

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::lab_state {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

// A token count is a JSON string of ASCII digits (leading zeros allowed),
// never a JSON number, so that no reader holds it in a double.
void read_token_count(json::detail::ReadCtx& ctx, void* out) {
  const std::string text = ctx.src->read_string();
  std::uint64_t value = 0;
  const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (!digits || ec != std::errc{} || end != text.data() + text.size()) {
    ctx.src->fail_data(std::string(token_count_error));
  }
  *static_cast<std::uint64_t*>(out) = value;
}
void write_token_count(json::detail::Sink& sink, const void* in) {
  sink.string(std::to_string(*static_cast<const std::uint64_t*>(in)));
}
constexpr json::Codec token_count{&read_token_count, &write_token_count};

constexpr Field budget_fields[] = {
    field<&ReportedBudgetLimits::tokens>("tokens", defaulted, with<token_count>),
    field<&ReportedBudgetLimits::cost_usd>("cost_usd", defaulted),
    field<&ReportedBudgetLimits::allow_unpriced>("allow_unpriced", defaulted),
    field<&ReportedBudgetLimits::count_estimates>("count_estimates", defaulted),
};
constexpr Record budget{"ReportedBudgetLimits", budget_fields, Unknown::refuse};

constexpr Field authorization_fields[] = {
    field<&ModelAuthorization::configured>("configured", defaulted),
    field<&ModelAuthorization::native_config>("native_config"),
    field<&ModelAuthorization::model_calls>("model_calls"),
    field<&ModelAuthorization::max_turns>("max_turns"),
    field<&ModelAuthorization::used_turns>("used_turns"),
    field<&ModelAuthorization::reported_budget>("reported_budget", defaulted),
};
constexpr Record authorization{"ModelAuthorization", authorization_fields, Unknown::skip};

constexpr Field choice_fields[] = {
    field<&ModelChoice::all_configured>("all_configured", defaulted, omit_if_false),
    field<&ModelChoice::models>("models", defaulted, omit_if_empty),
};
constexpr Record choice{"ModelChoice", choice_fields, Unknown::skip};

constexpr Field run_model_fields[] = {
    field<&RunModel::model>("model", defaulted, omit_if_none),
    field<&RunModel::reasoning_effort>("reasoning_effort", defaulted, omit_if_none),
};
constexpr Record run_model{"RunModel", run_model_fields, Unknown::skip};

}  // namespace

const json::Record& describe(json::of<ReportedBudgetLimits>) { return budget; }
const json::Record& describe(json::of<ModelAuthorization>) { return authorization; }
const json::Record& describe(json::of<ModelChoice>) { return choice; }
const json::Record& describe(json::of<RunModel>) { return run_model; }

}  // namespace korvelin::collab::lab_state
