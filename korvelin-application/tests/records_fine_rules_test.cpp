#include "korvelin-application/fine_rules.hpp"

#include "korvelin-support/json/record.hpp"

#include <gtest/gtest.h>

namespace {
namespace app = korvelin::application;

TEST(FineRulesDotPathList, EditsAnywhereWithoutTests) {
  const auto rules = app::fine_rules::new_dot_path_list();
  EXPECT_EQ(korvelin::json::to_text(rules), R"({"mode":"task_approved","edit_roots":["."],"test_commands":[]})");
  EXPECT_TRUE(rules.validate());
}

TEST(FineRulesRelativePath, AcceptsOnlyPlainRelativeParts) {
  for (const std::string& good : {std::string("."), std::string("src"), std::string("docs/api"), std::string(2048, 'a')}) {
    EXPECT_TRUE(app::fine_rules::valid_relative_path(good)) << good;
  }
  for (const std::string& bad : {std::string(""), std::string("/src"), std::string("src/"), std::string("a//b"),
                                 std::string("./src"), std::string("src/.."), std::string(".."), std::string("C:/x"),
                                 std::string("a\\b"), std::string(2049, 'a')}) {
    EXPECT_FALSE(app::fine_rules::valid_relative_path(bad)) << bad;
  }
}

}  // namespace
