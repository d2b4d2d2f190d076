#pragma once
// The checks a coordinator's or an agent's free texts pass before they become
// part of a task: a task's requirement texts (when requirements are revised)
// and a submission's content (when work is submitted or a review report is
// recorded). Blank means nothing but Unicode White_Space; an accepted text
// is kept exactly as given, surrounding white space included. Length and
// count limits are the callers' concern.
//
// The task aggregate owns the rules; these are the names the engine calls
// them by, so that the two can never drift apart.
#include <string>
#include <vector>

#include "korvelin-domain/task.hpp"

namespace korvelin::application {

// Goal, work scope, deliverables and acceptance criteria, without Fine rules.
using RequirementTexts = domain::task::Requirements;
// Summary, artifacts, checks, remaining work and the outcome.
using SubmissionContent = domain::task::SubmissionContent;

// First failure wins: blank goal, blank work scope, no deliverables, no
// acceptance criteria, then the first blank deliverable, then the first
// blank criterion (both lists are tested for emptiness before any element).
domain::task::TaskResult<RequirementTexts> new_requirement_texts(std::string goal, std::string work_scope,
                                                                 std::vector<std::string> deliverables,
                                                                 std::vector<std::string> acceptance_criteria);

// The content with outcome `completed`. First failure wins: blank summary,
// then the first blank artifact, check and remaining-work item; the lists
// may be empty.
domain::task::TaskResult<SubmissionContent> new_submission_content(std::string summary,
                                                                   std::vector<std::string> artifacts,
                                                                   std::vector<std::string> checks,
                                                                   std::vector<std::string> remaining_work);

}  // namespace korvelin::application
