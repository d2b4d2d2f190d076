#include "korvelin-application/service/requirement_texts.hpp"

#include <utility>

namespace korvelin::application {

domain::task::TaskResult<RequirementTexts> new_requirement_texts(std::string goal, std::string work_scope,
                                                                 std::vector<std::string> deliverables,
                                                                 std::vector<std::string> acceptance_criteria) {
  return RequirementTexts::create(std::move(goal), std::move(work_scope), std::move(deliverables),
                                  std::move(acceptance_criteria));
}

domain::task::TaskResult<SubmissionContent> new_submission_content(std::string summary,
                                                                   std::vector<std::string> artifacts,
                                                                   std::vector<std::string> checks,
                                                                   std::vector<std::string> remaining_work) {
  return domain::task::Submission::from_fact(std::move(summary), std::move(artifacts), std::move(checks),
                                             std::move(remaining_work));
}

}  // namespace korvelin::application
