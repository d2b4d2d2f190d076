// Requirement texts and submission content: the first blank or missing text
// in the fixed order is the refusal, and accepted texts are kept unchanged.
#include <gtest/gtest.h>

#include "korvelin-application/service/requirement_texts.hpp"

namespace korvelin::application {
namespace {

using Texts = std::vector<std::string>;

// The error's name form, or "ok".
template <class T>
std::string outcome(const domain::task::TaskResult<T>& result) {
  return result ? std::string("ok") : result.error().name();
}

TEST(RequirementTexts, TheFirstFailureInOrderWins) {
  struct Case {
    std::string goal, scope;
    Texts deliverables, criteria;
    std::string expected;
  };
  const Case cases[] = {
      {" \t ", "s", {"d"}, {"c"}, "BlankText(Goal)"},
      {"\u3000\u3000", "s", {"d"}, {"c"}, "BlankText(Goal)"},
      {"\u200b", "s", {"d"}, {"c"}, "ok"},  // a zero-width space is not white space
      {"", "", {}, {}, "BlankText(Goal)"},
      {"g", "\n\u00a0", {"d"}, {"c"}, "BlankText(WorkScope)"},
      {"g", "s", {}, {"c"}, "MissingDeliverables"},
      {"g", "s", {" "}, {}, "MissingCriteria"},  // emptiness before any element
      {"g", "s", {"d", "\u2028"}, {" "}, "BlankText(Deliverable)"},
      {"g", "s", {"d"}, {"c", "\u205f"}, "BlankText(Criterion)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(new_requirement_texts(c.goal, c.scope, c.deliverables, c.criteria)), c.expected) << c.goal;
  }
}

TEST(RequirementTexts, AcceptedTextsKeepTheirWhiteSpace) {
  const auto texts = new_requirement_texts(" goal\n", "scope", {"  report "}, {"\tchecked"});
  ASSERT_TRUE(texts.has_value());
  EXPECT_EQ(*texts, (RequirementTexts{" goal\n", "scope", {"  report "}, {"\tchecked"}}));
}

TEST(SubmissionContent, TheFirstBlankTextInOrderWins) {
  struct Case {
    std::string summary;
    Texts artifacts, checks, remaining;
    std::string expected;
  };
  const Case cases[] = {
      {"\u3000", {" "}, {}, {}, "BlankText(SubmissionSummary)"},
      {"done", {"a", " "}, {""}, {}, "BlankText(ArtifactReference)"},
      {"done", {}, {"ok", "\t"}, {" "}, "BlankText(CheckRecord)"},
      {"done", {}, {}, {"\r\n"}, "BlankText(RemainingWork)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(new_submission_content(c.summary, c.artifacts, c.checks, c.remaining)), c.expected)
        << c.summary;
  }
}

TEST(SubmissionContent, EmptyListsAreAcceptedWithOutcomeCompleted) {
  const auto content = new_submission_content(" done ", {}, {}, {});
  ASSERT_TRUE(content.has_value());
  EXPECT_EQ(*content, (SubmissionContent{" done ", {}, {}, {}, domain::SubmissionOutcome::completed}));
}

}  // namespace
}  // namespace korvelin::application
