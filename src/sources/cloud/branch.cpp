#include "sources/cloud/branch.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace quorvel::sources {

namespace {

// Whether a is written later than b: an unknown time is the earliest, and
// on equal times the later node in stored order wins (callers go in order).
bool later_or_same(const std::optional<double>& a, const std::optional<double>& b) {
  if (!a) return !b;
  return !b || *a >= *b;
}

}  // namespace

std::vector<size_t> visible_branch(const std::vector<TreeNode>& nodes, std::optional<std::string_view> leaf) {
  std::unordered_map<std::string_view, size_t> by_id;
  by_id.reserve(nodes.size());
  // A repeated id keeps its first node, as a map keyed by id holds one.
  for (size_t i = 0; i < nodes.size(); ++i) by_id.emplace(nodes[i].id, i);

  std::optional<size_t> start;
  if (leaf) {
    auto it = by_id.find(*leaf);
    if (it != by_id.end()) start = it->second;
  }
  if (!start) {
    std::unordered_set<std::string_view> parents;
    for (const auto& n : nodes)
      if (n.parent) parents.insert(*n.parent);
    std::optional<size_t> any;
    for (size_t i = 0; i < nodes.size(); ++i) {
      if (by_id[nodes[i].id] != i) continue;
      if (!any || later_or_same(nodes[i].time, nodes[*any].time)) any = i;
      if (parents.contains(nodes[i].id)) continue;
      if (!start || later_or_same(nodes[i].time, nodes[*start].time)) start = i;
    }
    // Every node somebody's parent: only a cycle does that.
    if (!start) start = any;
  }

  std::vector<size_t> path;
  if (start) {
    std::unordered_set<size_t> seen;
    for (size_t at = *start; seen.insert(at).second;) {
      path.push_back(at);
      const auto& parent = nodes[at].parent;
      if (!parent) break;
      auto it = by_id.find(*parent);
      if (it == by_id.end()) break;
      at = it->second;
    }
  }
  std::reverse(path.begin(), path.end());
  return path;
}

}  // namespace quorvel::sources
