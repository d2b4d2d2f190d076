#include "korvelin-collaboration/experiment_ledger/ledger_records.hpp"

#include "korvelin-support/json/table.hpp"
#include "korvelin-support/utf8.hpp"

namespace korvelin::collab::experiment_ledger {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;
namespace utf8 = support::utf8;

// The environment an observation ran in is free text from an agent: only
// its trimmed form is kept, and a blank one means none, so that two reports
// that differ in padding store the same record.
void read_environment(json::detail::ReadCtx& ctx, void* out) {
  auto& summary = *static_cast<std::optional<std::string>*>(out);
  if (ctx.src->peek() == json::detail::Token::Null) {
    ctx.src->take_null();
    summary.reset();
    return;
  }
  const std::string text = ctx.src->read_string();
  const std::string_view trimmed = utf8::trim(text);
  if (trimmed.empty()) {
    summary.reset();
  } else {
    summary = std::string(trimmed);
  }
}
void write_environment(json::detail::Sink& sink, const void* in) {
  sink.string(utf8::trim(**static_cast<const std::optional<std::string>*>(in)));
}
bool environment_left_out(const void* in) {
  const auto& summary = *static_cast<const std::optional<std::string>*>(in);
  return !summary || utf8::trim(*summary).empty();
}
constexpr json::Codec environment_codec{&read_environment, &write_environment};

consteval Field environment_field() {
  Field f = field<&ExperimentLedgerValues::environment_summary>("environment_summary");
  f.codec = &environment_codec;
  f.omit = &environment_left_out;
  f.array_default = true;  // the array form may end before it
  return f;
}

constexpr Field values_fields[] = {
    field<&ExperimentLedgerValues::experiment>("experiment"),
    field<&ExperimentLedgerValues::metric>("metric"),
    field<&ExperimentLedgerValues::value>("value"),
    field<&ExperimentLedgerValues::unit>("unit"),
    field<&ExperimentLedgerValues::statistic>("statistic"),
    field<&ExperimentLedgerValues::conditions>("conditions", defaulted),
    field<&ExperimentLedgerValues::conclusion>("conclusion", defaulted),
    environment_field(),
};
constexpr Record values{"ExperimentLedgerValues", values_fields, Unknown::refuse};

constexpr Field propose_fields[] = {
    field<&ExperimentLedgerPropose::material_id>("material_id"),
    field<&ExperimentLedgerPropose::base_version>("base_version"),
    field<&ExperimentLedgerPropose::entry_id>("entry_id"),
    field<&ExperimentLedgerPropose::values>("values"),
    field<&ExperimentLedgerPropose::change_note>("change_note"),
    field<&ExperimentLedgerPropose::origin>("origin"),
    field<&ExperimentLedgerPropose::sources>("sources"),
    field<&ExperimentLedgerPropose::revises_proposal_id>("revises_proposal_id"),
};
constexpr Record propose{"ExperimentLedgerPropose", propose_fields, Unknown::refuse};

constexpr Field actor_fields[] = {
    field<&ExperimentLedgerActor::actor>("actor"),
    field<&ExperimentLedgerActor::project_id>("project_id"),
    field<&ExperimentLedgerActor::conversation_id>("conversation_id"),
    field<&ExperimentLedgerActor::source_turn_id>("source_turn_id"),
    field<&ExperimentLedgerActor::at_ms>("at_ms"),
};
constexpr Record actor{"ExperimentLedgerActor", actor_fields, Unknown::skip};

constexpr Field source_fields[] = {
    field<&ExperimentLedgerSource::project_id>("project_id"),
    field<&ExperimentLedgerSource::conversation_id>("conversation_id"),
    field<&ExperimentLedgerSource::material>("material"),
    field<&ExperimentLedgerSource::title>("title"),
    field<&ExperimentLedgerSource::origin>("origin"),
    field<&ExperimentLedgerSource::shared_source>("shared_source"),
};
constexpr Record source{"ExperimentLedgerSource", source_fields, Unknown::skip};

constexpr Field decision_fields[] = {
    field<&ExperimentLedgerDecision::outcome>("outcome"),
    field<&ExperimentLedgerDecision::decided_by>("decided_by"),
    field<&ExperimentLedgerDecision::change_note>("change_note"),
    field<&ExperimentLedgerDecision::material>("material"),
    field<&ExperimentLedgerDecision::superseded_by>("superseded_by"),
};
constexpr Record decision{"ExperimentLedgerDecision", decision_fields, Unknown::skip};

constexpr Field proposal_fields[] = {
    field<&ExperimentLedgerProposal::proposal_id>("proposal_id"),
    field<&ExperimentLedgerProposal::request>("request"),
    field<&ExperimentLedgerProposal::entry_id>("entry_id"),
    field<&ExperimentLedgerProposal::proposed_by>("proposed_by"),
    field<&ExperimentLedgerProposal::sources>("sources"),
    field<&ExperimentLedgerProposal::decision>("decision"),
    field<&ExperimentLedgerProposal::coordinator_notice>("coordinator_notice"),
};
constexpr Record proposal{"ExperimentLedgerProposal", proposal_fields, Unknown::skip};

constexpr Field intent_fields[] = {
    field<&LedgerIntent::material_id>("material_id"),
    field<&LedgerIntent::expected_version>("expected_version"),
    field<&LedgerIntent::draft>("draft"),
    field<&LedgerIntent::actor>("actor"),
    field<&LedgerIntent::proposal_id>("proposal_id"),
};
constexpr Record intent{"LedgerIntent", intent_fields, Unknown::skip};

constexpr Field command_fields[] = {
    field<&LedgerCommand::canonical>("canonical"),
    field<&LedgerCommand::intent>("intent"),
    field<&LedgerCommand::material>("material"),
    field<&LedgerCommand::proposal>("proposal"),
    field<&LedgerCommand::failure>("failure"),
};
constexpr Record command{"LedgerCommand", command_fields, Unknown::skip};

}  // namespace

const json::Record& describe(json::of<ExperimentLedgerValues>) { return values; }
const json::Record& describe(json::of<ExperimentLedgerPropose>) { return propose; }
const json::Record& describe(json::of<ExperimentLedgerActor>) { return actor; }
const json::Record& describe(json::of<ExperimentLedgerSource>) { return source; }
const json::Record& describe(json::of<ExperimentLedgerDecision>) { return decision; }
const json::Record& describe(json::of<ExperimentLedgerProposal>) { return proposal; }
const json::Record& describe(json::of<LedgerIntent>) { return intent; }
const json::Record& describe(json::of<LedgerCommand>) { return command; }

}  // namespace korvelin::collab::experiment_ledger
