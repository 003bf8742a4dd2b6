#include "sources/cloud/branch.h"

#include <gtest/gtest.h>

namespace quorvel::sources {
namespace {

std::string walk(const std::vector<TreeNode>& nodes, std::optional<std::string_view> leaf) {
  std::string out;
  for (size_t i : visible_branch(nodes, leaf)) out += std::string(nodes[i].id) + " ";
  return out;
}

TEST(VisibleBranch, FollowsParentsFromTheLeafOrTheLatestLeaf) {
  const std::vector<TreeNode> tree{{"root", std::nullopt, 1}, {"u", "root", 2},   {"old", "u", 3},
                                   {"new", "u", 4},           {"edit", "old", 9}, {"late", "new", std::nullopt}};
  EXPECT_EQ(walk(tree, "new"), "root u new ");
  EXPECT_EQ(walk(tree, "late"), "root u new late ");
  // No leaf, or one that names no node: the leaf written last.
  EXPECT_EQ(walk(tree, std::nullopt), "root u old edit ");
  EXPECT_EQ(walk(tree, "gone"), "root u old edit ");
}

TEST(VisibleBranch, SurvivesMissingParentsCyclesAndTies) {
  EXPECT_EQ(walk({{"a", "missing", 1}}, "a"), "a ");
  EXPECT_EQ(walk({{"a", "b", 1}, {"b", "a", 2}}, "a"), "b a ");
  // Every node a parent: only a cycle; the latest node ends it.
  EXPECT_EQ(walk({{"a", "b", 1}, {"b", "a", 2}}, std::nullopt), "a b ");
  EXPECT_EQ(walk({{"a", "a", 1}}, "a"), "a ");
  // Equal or unknown times: the later node in stored order.
  EXPECT_EQ(walk({{"r", std::nullopt, {}}, {"x", "r", {}}, {"y", "r", {}}}, std::nullopt), "r y ");
  EXPECT_EQ(walk({}, std::nullopt), "");
}

}  // namespace
}  // namespace quorvel::sources
