#include "korvelin-web/tasks/review_input.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::web::tasks {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

constexpr std::string_view source_words[] = {"executor_report", "lab_observation", "user_confirmation"};
constexpr json::Words source_table{"EvidenceSource", source_words};

constexpr Field evidence_fields[] = {
    field<&EvidenceInput::source>("source"),
    field<&EvidenceInput::detail>("detail"),
};
constexpr Record evidence_form{"EvidenceInput", evidence_fields, Unknown::refuse};

constexpr Field assessment_fields[] = {
    field<&AssessmentInput::criterion_index>("criterion_index"),
    field<&AssessmentInput::verdict>("verdict"),
    field<&AssessmentInput::evidence>("evidence"),
};
constexpr Record assessment_form{"AssessmentInput", assessment_fields, Unknown::refuse};

constexpr Field review_fields[] = {
    field<&ReviewInput::command_id>("command_id"),
    field<&ReviewInput::expected_version>("expected_version"),
    field<&ReviewInput::revision>("revision"),
    field<&ReviewInput::submission_id>("submission_id"),
    field<&ReviewInput::outcome>("outcome"),
    field<&ReviewInput::rationale>("rationale"),
    field<&ReviewInput::assessments>("assessments"),
};
constexpr Record review_form{"ReviewInput", review_fields, Unknown::refuse};

}  // namespace

const json::Words& describe(json::of<EvidenceInputSource>) { return source_table; }
const json::Record& describe(json::of<EvidenceInput>) { return evidence_form; }
const json::Record& describe(json::of<AssessmentInput>) { return assessment_form; }
const json::Record& describe(json::of<ReviewInput>) { return review_form; }

}  // namespace korvelin::web::tasks
