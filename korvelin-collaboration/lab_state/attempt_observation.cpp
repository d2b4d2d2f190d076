#include "korvelin-collaboration/lab_state/attempt_observation.hpp"

#include "korvelin-support/json/table.hpp"
#include "korvelin-support/utf8.hpp"
#include "korvelin-vocab/text.hpp"

namespace korvelin::collab::lab_state {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

// In the array form the observed effort, the tool evidence and the header
// capture may be missing; every other element is required.
constexpr Field observation_fields[] = {
    field<&AttemptObservation::attempt_id>("attempt_id"),
    field<&AttemptObservation::session_id>("session_id"),
    field<&AttemptObservation::instance_id>("instance_id"),
    field<&AttemptObservation::runtime>("runtime"),
    field<&AttemptObservation::runtime_version>("runtime_version"),
    field<&AttemptObservation::task_id>("task_id"),
    field<&AttemptObservation::run_id>("run_id"),
    field<&AttemptObservation::resumed>("resumed"),
    field<&AttemptObservation::launch>("launch"),
    field<&AttemptObservation::observed_at_ms>("observed_at_ms"),
    field<&AttemptObservation::confirmed>("confirmed"),
    field<&AttemptObservation::observed_model>("observed_model"),
    field<&AttemptObservation::observed_effort>("observed_effort", defaulted),
    field<&AttemptObservation::observed_provider>("observed_provider"),
    field<&AttemptObservation::confirmed_at_ms>("confirmed_at_ms"),
    field<&AttemptObservation::tool_evidence>("tool_evidence", defaulted, omit_if_none),
    field<&AttemptObservation::header_capture>("header_capture", defaulted, omit_if_none),
};
constexpr Record attempt_observation{"AttemptObservation", observation_fields, Unknown::skip};

constexpr Field view_fields[] = {
    field<&AttemptToolEvidenceView::attempt_id>("attempt_id"),
    field<&AttemptToolEvidenceView::session_id>("session_id"),
    field<&AttemptToolEvidenceView::runtime>("runtime"),
    field<&AttemptToolEvidenceView::runtime_version>("runtime_version"),
    field<&AttemptToolEvidenceView::resumed>("resumed"),
    field<&AttemptToolEvidenceView::evidence>({}, flatten),
};
constexpr Record attempt_tool_evidence_view{"AttemptToolEvidenceView", view_fields, Unknown::skip};

std::optional<std::string> kept(std::optional<std::string_view> reported) {
  if (!reported) return std::nullopt;
  return observed_value(*reported);
}

}  // namespace

const json::Record& describe(json::of<AttemptObservation>) { return attempt_observation; }
const json::Record& describe(json::of<AttemptToolEvidenceView>) { return attempt_tool_evidence_view; }

AttemptToolEvidenceView AttemptToolEvidenceView::of(const AttemptObservation& observation) {
  return AttemptToolEvidenceView{observation.attempt_id, observation.session_id, observation.runtime,
                                 observation.runtime_version, observation.resumed,
                                 observation.tool_evidence.value_or(tool_evidence::AttemptToolEvidence{})};
}

std::optional<std::string> observed_value(std::string_view reported) {
  if (!vocab::text::check_text(reported) || support::utf8::char_count(reported) > max_observed_value_chars) {
    return std::nullopt;
  }
  return std::string(reported);
}

bool AttemptObservation::storable() const {
  const auto checked = [](std::string_view id) {
    return id.size() <= vocab::identity::max_id_bytes && vocab::text::check_text(id).has_value();
  };
  return checked(attempt_id) && checked(session_id) && checked(instance_id);
}

bool confirm(AttemptObservation& observation, std::optional<std::string_view> model,
             std::optional<std::string_view> effort, std::optional<std::string_view> provider,
             std::optional<std::uint64_t> now_ms) {
  if (observation.confirmed) return false;
  observation.confirmed = true;
  observation.confirmed_at_ms = now_ms;
  observation.observed_model = kept(model);
  observation.observed_effort = kept(effort);
  observation.observed_provider = kept(provider);
  return true;
}

}  // namespace korvelin::collab::lab_state
