#include "sources/agents/claude_code.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/file_budget.h"
#include "model/handoff.h"
#include "model/images.h"
#include "model/json_lines.h"
#include "model/read_gate.h"
#include "model/read_report.h"
#include "model/text.h"
#include "model/tool_calls.h"
#include "platform/os.h"
#include "platform/workers.h"

namespace quorvel::sources {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSource = "claude-code-cli";
constexpr std::string_view kEditor = "cli";
constexpr std::string_view kExtension = ".jsonl";
// A subagent's sidecar is a few hundred bytes; anything far larger is no
// sidecar.
constexpr std::uint64_t kMaxSidecarBytes = 1 << 20;

bool is_text_equal(const json::Opt& v, std::string_view want) { return json::is_text(v) && json::text(v) == want; }

bool is_set(const json::Opt& v) { return !json::is_empty(v); }

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

// Line types that hold no words of the conversation: titles, snapshots of
// edited files, hook and tool attachments, the interface's own state.
constexpr std::array<std::string_view, 14> kNoTurnTypes = {
    "summary",     "meta",       "custom-title",    "ai-title", "file-history-snapshot",
    "attachment",  "progress",   "queue-operation", "mode",     "permission-mode",
    "last-prompt", "cost-state", "atis-latch",      "tag",
};

// System line subtypes: a local command and its output are kept as system
// turns; the rest are the interface's notes (durations, hook summaries,
// notices shown to the person only, the mark where a compaction happened).
constexpr std::string_view kLocalCommand = "local_command";
constexpr std::array<std::string_view, 6> kNoTurnSystemSubtypes = {
    "turn_duration", "stop_hook_summary", "informational", "api_error", "compact_boundary", "away_summary",
};

// What one transcript line gives.
struct LineTurns {
  std::vector<Turn> turns;
  bool known = true;  // false: a line of a type the reader does not know
};

// The text between <tag> and </tag>, when the text holds the tag.
std::optional<std::string_view> tagged(std::string_view text, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const std::size_t at = text.find(open);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t from = at + open.size();
  const std::size_t to = text.find(close, from);
  return text.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from);
}

// A local command as the person typed it ("/model sonnet"), or its output,
// from the wrappers the agent stores them in; no value for other text.
std::optional<std::string> local_command_text(std::string_view text) {
  const std::string_view t = trim_view(text);
  if (t.starts_with("<command-name>")) {
    std::string out(trim_view(tagged(t, "command-name").value_or("")));
    const std::string_view args = trim_view(tagged(t, "command-args").value_or(""));
    if (!args.empty()) {
      out += ' ';
      out += args;
    }
    return out;
  }
  for (std::string_view tag : {"local-command-stdout", "local-command-stderr"}) {
    if (t.starts_with("<" + std::string(tag) + ">")) {
      return without_colour_codes(trim_view(tagged(t, tag).value_or("")));
    }
  }
  return std::nullopt;
}

// The text of blocks that are neither tool calls nor results, joined as the
// content extraction joins a list.
void append_part(std::string& to, std::string part) {
  if (part.empty()) return;
  if (!to.empty()) to += '\n';
  to += part;
}

// The turns of one message's content. Tool calls and their results are
// turns of role "tool" of their own, at their place; the other blocks make
// turns of the message's role.
void content_turns(const json::Opt& content, const std::string& role, const std::optional<std::string>& stamp,
                   const std::optional<std::string>& model, std::vector<Turn>& out) {
  bool has_tool_blocks = false;
  if (json::is_array(content)) {
    for (json::Element block : json::array_of(*content)) {
      const std::string_view type = json::text(json::get(block, "type"));
      if (type == "tool_use" || type == "tool_result" || type == "server_tool_use") has_tool_blocks = true;
    }
  }
  if (!has_tool_blocks) {
    std::string text = extract_text(content);
    std::vector<ImageAttachment> images = extract_images(content);
    if (text.empty() && images.empty()) return;
    out.push_back(Turn{role, std::move(text), stamp, model, std::move(images)});
    return;
  }

  std::string text;
  std::vector<ImageAttachment> images;
  const auto flush = [&] {
    text = trim(text);
    if (text.empty() && images.empty()) return;
    out.push_back(Turn{role, std::move(text), stamp, model, std::move(images)});
    text.clear();
    images.clear();
  };
  for (json::Element block : json::array_of(*content)) {
    const std::string_view type = json::text(json::get(block, "type"));
    if (type == "tool_use" || type == "server_tool_use") {
      flush();
      out.push_back(Turn{
          "tool", tool_call_text(json::text(json::get(block, "name")), json::get(block, "input")), stamp, model, {}});
    } else if (type == "tool_result") {
      flush();
      const json::Opt result = json::get(block, "content");
      std::string result_text = without_colour_codes(extract_text(result));
      std::vector<ImageAttachment> result_images = extract_images(result);
      if (result_text.empty() && result_images.empty()) continue;
      out.push_back(Turn{"tool", std::move(result_text), stamp, std::nullopt, std::move(result_images)});
    } else {
      append_part(text, extract_text(block));
      for (auto& image : extract_images(block)) images.push_back(std::move(image));
    }
  }
  flush();
}

// The turns one transcript line gives. Only what the person typed is a
// "user" turn: tool results, text the agent injected (caveats, skill
// instructions, the summary that continues a compacted conversation, a
// subagent's task from the agent that started it) and local commands are
// told apart by the members the agent sets on the line.
LineTurns line_turns(json::Element line) {
  LineTurns got;
  const json::Opt type = json::get(line, "type");
  const std::string_view kind = json::text(type);
  if (json::is_text(type) && one_of(kind, kNoTurnTypes)) return got;

  json::Opt stamp_value = json::get(line, "timestamp");
  json::Opt message = json::get(line, "message");
  const json::Element msg = json::is_object(message) ? *message : line;
  if (json::is_empty(stamp_value)) stamp_value = json::get(msg, "timestamp");
  std::optional<std::string> stamp = to_iso(stamp_value);

  if (kind == "system" && !json::is_object(message)) {
    const std::string_view subtype = json::text(json::get(line, "subtype"));
    if (subtype == kLocalCommand) {
      const std::string text = extract_text(json::get(line, "content"));
      std::string shown = local_command_text(text).value_or(without_colour_codes(trim_view(text)));
      if (!shown.empty()) got.turns.push_back(Turn{"system", std::move(shown), std::move(stamp), std::nullopt, {}});
      return got;
    }
    if (one_of(subtype, kNoTurnSystemSubtypes)) return got;
  }

  std::string role;
  if (json::Opt r = json::get(msg, "role"); !json::is_empty(r)) {
    role = json::text_form(r).value_or(std::string());
  } else if (kind == "user" || kind == "assistant") {
    role = kind;
  } else {
    got.known = false;
    return got;
  }

  const json::Opt content = json::get(msg, "content");
  std::optional<std::string> model;
  if (role == "assistant") {
    // An answer the agent wrote itself (a failed request, a missing login)
    // is no word of the model's.
    if (is_set(json::get(line, "isApiErrorMessage"))) role = "system";
    if (json::Opt m = json::get(msg, "model"); json::is_text(m) && json::text(m) != "<synthetic>") {
      model = std::string(json::text(m));
    }
  } else if (role == "user") {
    if (is_set(json::get(line, "isMeta")) || is_set(json::get(line, "isCompactSummary")) ||
        is_set(json::get(line, "isSidechain"))) {
      role = "system";
    } else if (json::is_text(content)) {
      if (std::optional<std::string> command = local_command_text(json::text(content))) {
        if (!command->empty())
          got.turns.push_back(Turn{"system", std::move(*command), std::move(stamp), std::nullopt, {}});
        return got;
      }
    }
  }
  content_turns(content, role, stamp, model, got.turns);
  return got;
}

// The titles a transcript carries, gathered line by line. A summary line may
// describe another session (it is written into the file that continues it),
// so it counts only when its leaf is a line of this file, which can come
// after the summary.
class TitleLines {
 public:
  void see(json::Element line) {
    if (json::Opt uuid = json::get(line, "uuid"); json::is_text(uuid)) uuids_.emplace(json::text(uuid));
    const json::Opt type = json::get(line, "type");
    if (is_text_equal(type, "custom-title")) {
      keep_non_empty(custom_, json::get(line, "customTitle"));
    } else if (is_text_equal(type, "ai-title")) {
      keep_non_empty(ai_, json::get(line, "aiTitle"));
    } else if (is_text_equal(type, "summary")) {
      const json::Opt summary = json::get(line, "summary");
      const json::Opt leaf = json::get(line, "leafUuid");
      if (json::is_text(summary) && !json::text(summary).empty() && json::is_text(leaf)) {
        summaries_.emplace_back(std::string(json::text(leaf)), std::string(json::text(summary)));
      }
    }
  }

  // A rename by the person, else the last generated title, else the last
  // summary of this file.
  std::optional<std::string> title() && {
    if (custom_) return std::move(custom_);
    if (ai_) return std::move(ai_);
    for (auto it = summaries_.rbegin(); it != summaries_.rend(); ++it) {
      if (uuids_.contains(it->first)) return std::move(it->second);
    }
    return std::nullopt;
  }

 private:
  static void keep_non_empty(std::optional<std::string>& slot, const json::Opt& v) {
    if (json::is_text(v) && !json::text(v).empty()) slot = std::string(json::text(v));
  }

  std::optional<std::string> custom_;
  std::optional<std::string> ai_;
  std::vector<std::pair<std::string, std::string>> summaries_;  // leaf, summary
  std::unordered_set<std::string> uuids_;
};

}  // namespace

namespace detail {

std::string decode_claude_project_dirname(std::string_view name) {
  if (name.empty() || name.front() != '-') return std::string(name);
  std::string out(name);
  for (char& c : out) {
    if (c == '-') c = '/';
  }
  return out;
}

}  // namespace detail

std::optional<Session> parse_claude_code_jsonl(json::Reader& reader, const fs::path& path, std::string_view workspace) {
  Session session{std::string(kSource), std::string(kEditor), std::nullopt, std::nullopt,
                  path.stem().string(), std::nullopt,         std::nullopt, {}};
  TitleLines titles;
  std::size_t objects = 0;
  JsonLinesStats stats;
  const bool read = read_json_lines(
      reader, path,
      [&](json::Element line) {
        ++objects;
        titles.see(line);
        // The folder name loses dashes and spaces of the path; each line
        // records the real working directory.
        if (!session.workspace) {
          if (json::Opt cwd = json::get(line, "cwd"); json::is_text(cwd) && !json::text(cwd).empty()) {
            session.workspace = std::string(json::text(cwd));
          }
        }
        LineTurns got = line_turns(line);
        if (!got.known) report_unknown_records(kSource, "line", json::text(json::get(line, "type")));
        for (Turn& turn : got.turns) {
          if (!session.created && turn.timestamp) session.created = turn.timestamp;
          session.turns.push_back(std::move(turn));
        }
      },
      stats);
  if (!read) {
    report_file_unreadable(kSource, path, stats.error);
    return std::nullopt;
  }
  if (stats.broken > 0) report_broken_records(kSource, "line", stats.broken);

  if (session.turns.empty()) {
    if (objects > 0 || stats.broken > 0) report_file_gave_nothing(kSource, path);
    return std::nullopt;
  }
  if (!session.workspace) session.workspace = std::string(workspace);
  session.title = std::move(titles).title();
  session.origin = path.string();
  return session;
}

std::optional<Session> parse_claude_code_jsonl(const fs::path& path, std::string_view workspace) {
  json::Reader reader;
  return parse_claude_code_jsonl(reader, path, workspace);
}

std::optional<Session> parse_claude_code_subagent(json::Reader& reader, const fs::path& path,
                                                  std::string_view parent_id, std::string_view workspace) {
  std::optional<Session> session = parse_claude_code_jsonl(reader, path, workspace);
  if (!session) return session;
  session->session_id = std::string(parent_id) + "/" + path.stem().string();
  // The sidecar says what the agent that started it asked of it.
  fs::path meta = path;
  meta.replace_extension(".meta.json");
  if (json::Opt doc = reader.parse_file(meta, kMaxSidecarBytes); json::is_object(doc)) {
    json::Opt title = json::first_non_empty(*doc, {"description", "agentType"});
    if (json::is_text(title) && !json::text(title).empty()) session->title = std::string(json::text(title));
  }
  return session;
}

std::vector<Session> parse_claude_code_cli() {
  std::vector<Session> sessions;
  const fs::path root = platform::home_dir() / ".claude" / "projects";
  std::error_code ec;
  if (!fs::exists(root, ec)) return sessions;

  struct Transcript {
    fs::path path;
    std::string workspace;  // the decoded folder name, for transcripts without cwd
    std::string parent_id;  // for a subagent: the session that started it
  };
  std::vector<Transcript> transcripts;
  // Listing the projects folder itself is allowed to fail loudly: the
  // caller reports it for this agent.
  for (const fs::directory_entry& project : fs::directory_iterator(root)) {
    if (!project.is_directory(ec)) continue;
    // An export written into the projects folder holds JSON Lines of its own.
    if (is_own_export(project.path())) {
      report_own_export(project.path());
      continue;
    }
    const std::string workspace = detail::decode_claude_project_dirname(project.path().filename().string());
    std::vector<fs::path> session_folders;
    std::error_code list_ec;
    fs::directory_iterator it(project.path(), list_ec);
    for (; !list_ec && it != fs::directory_iterator(); it.increment(list_ec)) {
      const std::string name = it->path().filename().string();
      std::error_code kind_ec;
      if (it->is_directory(kind_ec)) {
        session_folders.push_back(it->path());
      } else if (name.size() >= kExtension.size() && name.ends_with(kExtension)) {
        transcripts.push_back({it->path(), workspace, {}});
      }
    }
    if (list_ec) report_file_unreadable(kSource, project.path(), list_ec.message());
    // Since 2.1 each session's subagents keep their transcripts in
    // <session id>/subagents/; they follow the project's own transcripts so
    // that their parents are known when they arrive.
    for (const fs::path& folder : session_folders) {
      const fs::path subagents = folder / "subagents";
      fs::directory_iterator sub(subagents, list_ec);
      for (; !list_ec && sub != fs::directory_iterator(); sub.increment(list_ec)) {
        const std::string name = sub->path().filename().string();
        if (name.size() > kExtension.size() && name.ends_with(kExtension)) {
          transcripts.push_back({sub->path(), workspace, folder.filename().string()});
        }
      }
      if (list_ec && list_ec != std::errc::no_such_file_or_directory && list_ec != std::errc::not_a_directory) {
        report_file_unreadable(kSource, subagents, list_ec.message());
      }
    }
  }
  // Each transcript's losses are told on the worker that reads it, and added
  // to the caller's report in the listing's order.
  ReadReport* report = ReadReport::current();
  struct Read {
    std::optional<Session> session;
    ReadReport losses;
  };
  // A subagent works in its parent's folder: it takes the workspace its
  // parent's transcript recorded, when the parent was read.
  std::unordered_map<std::string, std::string> parent_workspace;
  // A long history is hundreds of transcripts, each parsed on its own: two
  // workers read them, and the sessions keep the order of the listing.
  platform::run_in_order(
      transcripts.size(), platform::worker_count("QUORVEL_SCAN_JOBS", transcripts.size()),
      [&](std::size_t i) {
        Read read;
        ReadReport::Scope scope(read.losses);
        json::Reader reader;
        const Transcript& t = transcripts[i];
        if (pass_over_file(kSource, t.path)) return read;
        read_store_file(kSource, t.path, [&] {
          read.session = t.parent_id.empty() ? parse_claude_code_jsonl(reader, t.path, t.workspace)
                                             : parse_claude_code_subagent(reader, t.path, t.parent_id, t.workspace);
        });
        return read;
      },
      [&](std::size_t i, Read&& read) {
        if (report) report->merge(std::move(read.losses));
        if (!read.session) return;
        const Transcript& t = transcripts[i];
        if (t.parent_id.empty()) {
          if (read.session->workspace) parent_workspace.try_emplace(read.session->session_id, *read.session->workspace);
        } else if (auto it = parent_workspace.find(t.parent_id); it != parent_workspace.end()) {
          read.session->workspace = it->second;
        }
        if (!hand_over(*read.session)) sessions.push_back(std::move(*read.session));
      });
  return sessions;
}

}  // namespace quorvel::sources
