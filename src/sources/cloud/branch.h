// The branch of a conversation tree that the person saw last. The services
// keep every edit and regeneration as a sibling node; the one shown is the
// path from the leaf the service marks back to the root.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvel::sources {

struct TreeNode {
  std::string_view id;
  std::optional<std::string_view> parent;
  std::optional<double> time;  // when the node was written, for choosing a leaf
};

// Indices into `nodes` (given in stored order), root first, of the path that
// ends at `leaf`. When the leaf is not given or names no node, the path ends
// at the leaf (a node no other names as parent) written last, the later in
// stored order on a tie. The walk stops at a parent that names no node and
// never visits a node twice, so a cycle ends it too.
std::vector<size_t> visible_branch(const std::vector<TreeNode>& nodes, std::optional<std::string_view> leaf);

}  // namespace quorvel::sources
