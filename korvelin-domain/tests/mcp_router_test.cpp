#include "korvelin-domain/mcp_router.hpp"

#include <gtest/gtest.h>

namespace {
using namespace korvelin::domain::mcp_router;

RouterTool tool(std::string name, std::string description = "does things", bool pinned = false) {
  return RouterTool{"", std::move(name), std::move(description), {}, pinned};
}

std::vector<std::string> names(const RouteResult& r) {
  std::vector<std::string> out;
  for (const RouterTool& t : r.active) out.push_back(t.name);
  return out;
}

TEST(McpRouterTokenize, WordsPiecesAndCjk) {
  struct Row {
    const char* text;
    TokenSet tokens;
  };
  const Row rows[] = {
      {"lab-Read_File", {"lab-read_file", "lab", "read", "file"}},
      {"café au lait", {"caf", "au", "lait"}},
      {"-_- __", {}},
      {"--x--", {"x"}},
      {"读取文件", {"读", "取", "文", "件", "读取", "取文", "文件"}},
      {"读a取", {"读", "a", "取"}},  // a word character ends the CJK run
      {"한국 語", {"한", "국", "한국", "語"}},
  };
  for (const Row& row : rows) EXPECT_EQ(tokenize(row.text), row.tokens) << row.text;
}

TEST(McpRouterScore, Weights) {
  EXPECT_EQ(score(tokenize("read file"), tool("read_file")), 16u);
  EXPECT_EQ(score(tokenize("read file"), tool("write_file")), 8u);
  EXPECT_EQ(score(tokenize("read_file"), tool("Read_File")), 32u);
  EXPECT_EQ(score(tokenize("读取文件"), tool("x", "读取文件的工具")), 10u);
  EXPECT_EQ(score(tokenize("alpha"), RouterTool{"Alpha tools", "x", "", {}, false}), 4u);
  EXPECT_EQ(score(tokenize("beta"), RouterTool{"", "x", "", {"beta"}, false}), 4u);
  EXPECT_EQ(score(tokenize("gamma"), tool("x")), 0u);
}

TEST(McpRouterRoute, PassThroughRoutingAndPins) {
  std::vector<RouterTool> ten;
  for (char c = 'j'; c >= 'a'; --c) ten.push_back(tool(std::string(1, c)));
  const RouteResult all = route(ten, "", 10, 10);
  EXPECT_FALSE(all.routed);
  EXPECT_EQ(all.deferred, 0u);
  EXPECT_EQ(names(all), (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}));

  std::vector<RouterTool> eleven = ten;
  eleven.push_back(tool("read_file"));
  const RouteResult none = route(eleven, " ?! ", 10, 10);
  EXPECT_TRUE(none.routed);
  EXPECT_TRUE(none.active.empty());
  EXPECT_EQ(none.deferred, 11u);

  eleven.push_back(tool("write_file"));
  eleven.push_back(tool("file_b", "x"));
  eleven.push_back(tool("file_a", "x"));
  eleven.push_back(tool("pinned_z", "x", true));
  const RouteResult routed = route(eleven, "read file", 10, 10);
  EXPECT_EQ(names(routed), (std::vector<std::string>{"pinned_z", "read_file", "file_a", "file_b", "write_file"}));
  EXPECT_EQ(routed.total, 15u);
  EXPECT_EQ(routed.deferred, 10u);
  EXPECT_EQ(names(route(eleven, "read file", 2, 10)), (std::vector<std::string>{"pinned_z", "read_file"}));

  std::vector<RouterTool> pinned;
  for (int i = 0; i < 12; ++i) pinned.push_back(tool("p" + std::to_string(i), "", true));
  for (int i = 0; i < 3; ++i) pinned.push_back(tool("read" + std::to_string(i)));
  const RouteResult many = route(pinned, "read", 10, 10);
  EXPECT_EQ(many.active.size(), 12u);
  EXPECT_EQ(many.deferred, 3u);
}

}  // namespace
