// A project as the registry knows it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "korvelin-collaboration/registry/project_registration.hpp"
#include "korvelin-support/json/testing.hpp"

namespace korvelin::collab {
namespace {

using json::testing::expect_reads;
using json::testing::expect_refusals;
using json::testing::expect_round_trip;
using json::testing::text_only;

TEST(ProjectRegistrationForm, WritesPathsAsText) {
  expect_round_trip(registry::ProjectRegistration{"project-1", "研究", "/home/u/ws", "/home/u/.local/share/korvelin/p"},
                    R"({"project_id":"project-1","name":"研究","workspace":"/home/u/ws",)"
                    R"("private_state":"/home/u/.local/share/korvelin/p"})");
  expect_reads<registry::ProjectRegistration>({
      {R"({"private_state":"/s","workspace":"/w","name":"n","project_id":"p","extra":1})",
       registry::ProjectRegistration{"p", "n", "/w", "/s"}},
  });
  expect_refusals<registry::ProjectRegistration>({
      {R"({"project_id":"p","name":"n","private_state":"/s"})", "missing field `workspace`"},
      {R"({"project_id":"p","name":"n","workspace":7,"private_state":"/s"})",
       "invalid type: integer `7`, expected path string"},
  });
}

TEST(ProjectRegistrationForm, APathThatIsNotUtf8CannotBeWritten) {
  for (const registry::ProjectRegistration& bad : {registry::ProjectRegistration{"p", "n", "/w/\xff", "/s"},
                                         registry::ProjectRegistration{"p", "n", "/w", "/s/\xc3"}}) {
    const auto text = json::try_to_text(bad);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(), "path contains invalid UTF-8 characters");
  }
}

}  // namespace
}  // namespace korvelin::collab
