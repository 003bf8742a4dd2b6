#include "sources/editors/copilot_sessions.h"

#include <cmath>
#include <system_error>

#include "model/file_budget.h"
#include "model/handoff.h"
#include "model/json.h"
#include "model/read_gate.h"
#include "model/read_report.h"
#include "sources/editors/copilot_chat.h"

namespace quorvel::sources {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSource = "copilot-chat";

// A JSON value that the log can change. Scalars keep their JSON text, so
// numbers (also those beyond 64 bits) and strings come out as they went in.
struct Node {
  enum class Kind { Scalar, List, Map } kind = Kind::Scalar;
  std::string scalar = "null";
  std::vector<Node> items;        // list items, or member values of a map
  std::vector<std::string> keys;  // member names of a map, beside items
};

Node to_node(json::Element v) {
  Node n;
  if (json::is_array(v)) {
    n.kind = Node::Kind::List;
    for (auto item : json::array_of(v)) n.items.push_back(to_node(item));
  } else if (json::is_object(v)) {
    n.kind = Node::Kind::Map;
    for (auto field : json::object_of(v)) {
      // A repeated member keeps its first place and takes its last value, as
      // the reader reads it.
      size_t at = 0;
      while (at < n.keys.size() && n.keys[at] != field.key) ++at;
      if (at < n.keys.size()) {
        n.items[at] = to_node(field.value);
      } else {
        n.keys.emplace_back(field.key);
        n.items.push_back(to_node(field.value));
      }
    }
  } else {
    n.scalar.clear();
    json::append_one_line(n.scalar, v);
  }
  return n;
}

void write(const Node& n, std::string& out) {
  switch (n.kind) {
    case Node::Kind::Scalar:
      out += n.scalar;
      return;
    case Node::Kind::List:
      out += '[';
      for (size_t i = 0; i < n.items.size(); ++i) {
        if (i) out += ',';
        write(n.items[i], out);
      }
      out += ']';
      return;
    case Node::Kind::Map:
      out += '{';
      for (size_t i = 0; i < n.items.size(); ++i) {
        if (i) out += ',';
        json::append_quoted(out, n.keys[i]);
        out += ':';
        write(n.items[i], out);
      }
      out += '}';
      return;
  }
}

// One step of a key path: a member name or a list index.
struct Step {
  bool is_index = false;
  std::string key;
  size_t index = 0;
};

// Paths this long are not the editor's; refusing them also keeps the tree's
// depth, and so the recursion over it, bounded.
constexpr size_t kMaxPathSteps = 64;

std::optional<std::vector<Step>> key_path(const json::Opt& k) {
  std::vector<Step> path;
  if (!k) return path;  // no path: the whole value
  if (!json::is_array(*k) || json::array_of(*k).size() > kMaxPathSteps) return std::nullopt;
  for (auto step : json::array_of(*k)) {
    if (json::is_text(step)) {
      path.push_back(Step{false, std::string(json::text(step)), 0});
    } else if (json::is_integer(step)) {
      auto d = json::number(step);
      if (!d || *d < 0 || *d > 1e15) return std::nullopt;
      path.push_back(Step{true, {}, static_cast<size_t>(*d)});
    } else {
      return std::nullopt;
    }
  }
  return path;
}

// The child at one step, or null when there is none.
Node* child(Node& n, const Step& step) {
  if (step.is_index) {
    if (n.kind != Node::Kind::List || step.index >= n.items.size()) return nullptr;
    return &n.items[step.index];
  }
  if (n.kind != Node::Kind::Map) return nullptr;
  for (size_t i = 0; i < n.keys.size(); ++i) {
    if (n.keys[i] == step.key) return &n.items[i];
  }
  return nullptr;
}

Node* walk(Node& root, const std::vector<Step>& path, size_t steps) {
  Node* at = &root;
  for (size_t i = 0; i < steps && at; ++i) at = child(*at, path[i]);
  return at;
}

void set(Node& root, const std::vector<Step>& path, Node value) {
  if (path.empty()) {
    root = std::move(value);
    return;
  }
  Node* parent = walk(root, path, path.size() - 1);
  if (!parent) return;
  const Step& last = path.back();
  if (Node* existing = child(*parent, last)) {
    *existing = std::move(value);
  } else if (!last.is_index && parent->kind == Node::Kind::Map) {
    parent->keys.push_back(last.key);
    parent->items.push_back(std::move(value));
  } else if (last.is_index && parent->kind == Node::Kind::List && last.index == parent->items.size()) {
    parent->items.push_back(std::move(value));
  }
}

void append(Node& root, const std::vector<Step>& path, const json::Opt& items, const json::Opt& cut) {
  Node* list = walk(root, path, path.size());
  if (!list && !path.empty() && !path.back().is_index) {
    // Appending to a list that is not there yet starts it.
    Node empty;
    empty.kind = Node::Kind::List;
    set(root, path, std::move(empty));
    list = walk(root, path, path.size());
  }
  if (!list || list->kind != Node::Kind::List) return;
  if (cut && json::is_integer(*cut)) {
    auto d = json::number(*cut);
    if (d && *d >= 0 && *d < static_cast<double>(list->items.size())) list->items.resize(static_cast<size_t>(*d));
  }
  if (items && json::is_array(*items)) {
    for (auto item : json::array_of(*items)) list->items.push_back(to_node(item));
  }
}

void erase(Node& root, const std::vector<Step>& path) {
  if (path.empty()) return;
  Node* parent = walk(root, path, path.size() - 1);
  if (!parent) return;
  const Step& last = path.back();
  if (last.is_index) {
    if (parent->kind != Node::Kind::List || last.index >= parent->items.size()) return;
    parent->items.erase(parent->items.begin() + static_cast<std::ptrdiff_t>(last.index));
    return;
  }
  if (parent->kind != Node::Kind::Map) return;
  for (size_t i = 0; i < parent->keys.size(); ++i) {
    if (parent->keys[i] != last.key) continue;
    parent->keys.erase(parent->keys.begin() + static_cast<std::ptrdiff_t>(i));
    parent->items.erase(parent->items.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

bool has_extension(const fs::path& name, std::string_view ext) { return name.extension() == ext; }

bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// The JSON text of the object a mutation log describes; `log` is what
// reader.load() gave, parsed line by line in place.
std::optional<std::string> replay(std::string_view log, json::Reader& reader) {
  std::string_view rest = log;
  std::optional<Node> root;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    // A line cut short (the editor stopped mid-write) is not JSON and is
    // passed over like any other bad line.
    auto entry = reader.parse_padded(line);
    if (!json::is_object(entry)) continue;
    auto kind = json::number(json::get(entry, "kind"));
    if (!kind || !json::is_integer(*json::get(entry, "kind"))) continue;
    auto value = json::get(entry, "v");
    if (*kind == 0) {
      if (value) root = to_node(*value);
      continue;
    }
    if (!root) continue;
    auto path = key_path(json::get(entry, "k"));
    if (!path) continue;
    if (*kind == 1) {
      if (value) set(*root, *path, to_node(*value));
    } else if (*kind == 2) {
      append(*root, *path, value, json::get(entry, "i"));
    } else if (*kind == 3) {
      erase(*root, *path);
    }
  }
  if (!root) return std::nullopt;
  std::string out;
  write(*root, out);
  return out;
}

}  // namespace

namespace detail {

std::optional<std::string> replay_mutation_log(const fs::path& file) {
  json::Reader reader;
  auto loaded = reader.load(file, file_budget());
  if (!loaded) return std::nullopt;
  return replay(*loaded, reader);
}

}  // namespace detail

CopilotSessionTitles copilot_session_titles(json::Element index) {
  CopilotSessionTitles titles;
  const auto add = [&](std::string_view id, json::Element entry) {
    auto title = json::get(entry, "title");
    if (id.empty() || !json::is_text(title) || json::text(title).empty()) return;
    titles.emplace(std::string(id), std::string(json::text(title)));
  };
  auto entries = json::get(index, "entries");
  if (json::is_object(entries)) {
    for (auto field : json::object_of(*entries)) {
      add(field.key, field.value);
      // The entry's own id, should it ever differ from the member's name.
      add(json::text(json::get(field.value, "sessionId")), field.value);
    }
  } else if (json::is_array(entries)) {
    for (auto entry : json::array_of(*entries)) add(json::text(json::get(entry, "sessionId")), entry);
  }
  return titles;
}

std::optional<Session> parse_copilot_session_file(const fs::path& file, std::string_view editor,
                                                  const std::optional<std::string>& workspace,
                                                  const std::optional<std::string>& workspace_hash,
                                                  const CopilotSessionTitles& titles) {
  json::Reader reader;
  auto loaded = reader.load(file, file_budget());
  if (!loaded) {
    report_file_unreadable(kSource, file, reader.load_error());
    return std::nullopt;
  }
  // A file with nothing in it holds no session to lose.
  if (is_blank(*loaded)) return std::nullopt;
  json::Opt doc;
  if (has_extension(file.filename(), ".jsonl")) {
    if (auto text = replay(*loaded, reader)) doc = reader.parse(*text);
  } else {
    doc = reader.parse_padded(*loaded);
  }
  auto requests = json::get(doc, "requests");
  if (!json::is_object(doc) || !json::is_array(requests)) {
    report_file_gave_nothing(kSource, file);
    return std::nullopt;
  }
  // The editor names each file after its session; that name stands in for a
  // missing id.
  Session s = copilot_record(*doc, json::array_of(*requests), file.stem().string(), editor, workspace, workspace_hash,
                             CopilotStore::SessionFile);
  // Without a title of the user's, the index holds the one the editor shows
  // (made from the chat), which says more than the requester's name.
  if (json::is_empty(json::get(*doc, "customTitle"))) {
    auto found = titles.find(s.session_id);
    if (found == titles.end()) found = titles.find(file.stem().string());
    if (found != titles.end()) s.title = found->second;
  }
  s.origin = file.string();
  return s;
}

std::vector<Session> parse_copilot_session_dir(const fs::path& folder, std::string_view editor,
                                               const std::optional<std::string>& workspace,
                                               const std::optional<std::string>& workspace_hash,
                                               const CopilotSessionTitles& titles) {
  std::vector<Session> out;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const fs::path name = entry.path().filename();
    if (!has_extension(name, ".json") && !has_extension(name, ".jsonl")) continue;
    std::error_code kind_ec;
    if (!entry.is_regular_file(kind_ec) || pass_over_file(kSource, entry.path())) continue;
    read_store_file(kSource, entry.path(), [&] {
      if (auto s = parse_copilot_session_file(entry.path(), editor, workspace, workspace_hash, titles)) {
        if (!hand_over(*s)) out.push_back(std::move(*s));
      }
    });
  }
  return out;
}

}  // namespace quorvel::sources
