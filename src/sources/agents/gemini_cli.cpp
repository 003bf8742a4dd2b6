#include "sources/agents/gemini_cli.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <map>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "model/file_budget.h"
#include "model/file_search.h"
#include "model/images.h"
#include "model/json_lines.h"
#include "model/read_gate.h"
#include "model/read_report.h"
#include "model/text.h"
#include "model/tool_calls.h"
#include "model/workspace.h"
#include "platform/os.h"

namespace quorvel::sources {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSource = "gemini-cli";
constexpr std::string_view kEditor = "cli";
constexpr std::string_view kChatPrefix = "session-";
constexpr std::string_view kCheckpointPrefix = "checkpoint-";
constexpr std::string_view kJsonLines = ".jsonl";
constexpr std::string_view kJson = ".json";
constexpr std::string_view kPromptLog = "logs.json";
constexpr std::string_view kProjectRoot = ".project_root";
constexpr std::string_view kProjects = "projects.json";
// The title of a session rebuilt from the prompt log alone; fixed on
// purpose: it tells the reader that the model's side is missing.
constexpr std::string_view kPromptsOnlyTitle = "Prompts only (chat file gone)";
// A .project_root file holds one path; anything longer is not one.
constexpr std::uint64_t kMaxProjectRootBytes = std::uint64_t{64} * 1024;

// What a stored message is, by its `type` (chats) or `role` (saved chats).
enum class Speaker {
  Person,  // what the person typed, unless the CLI wrote it (kInjectedOpenings)
  Model,   // the model's words and its tool calls
  Note,    // the CLI's own notices: not part of the conversation
};

struct SpeakerOf {
  std::string_view name;
  Speaker speaker;
};

constexpr std::array<SpeakerOf, 5> kMessageTypes{{
    {"user", Speaker::Person},
    {"gemini", Speaker::Model},
    {"info", Speaker::Note},
    {"error", Speaker::Note},
    {"warning", Speaker::Note},
}};

constexpr std::array<SpeakerOf, 2> kHistoryRoles{{{"user", Speaker::Person}, {"model", Speaker::Model}}};

// Openings of texts the CLI sends in the person's name on its own: the
// session's context (working folder, date, folder listing).
constexpr std::array<std::string_view, 2> kInjectedOpenings{
    "<session_context>", "This is the Gemini CLI. We are setting up the context for our chat."};

// Lines of a chat file that operate on the record instead of adding a
// message: "$set" updates the header (and may carry messages), "$rewindTo"
// marks where the person went back to. Every message stays: what was said
// before a rewind was said all the same.
constexpr std::string_view kSetKey = "$set";
constexpr std::string_view kRewindKey = "$rewindTo";

template <size_t N>
const SpeakerOf* find_speaker(const std::array<SpeakerOf, N>& table, std::string_view name) {
  for (const SpeakerOf& row : table) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

bool is_injected(std::string_view text) {
  const std::string_view t = trim_view(text);
  return std::any_of(kInjectedOpenings.begin(), kInjectedOpenings.end(),
                     [&](std::string_view opening) { return t.starts_with(opening); });
}

std::optional<std::string> non_empty_text(const json::Opt& v) {
  if (json::is_empty(v)) return std::nullopt;
  return json::text_form(v);
}

bool is_true(const json::Opt& v) { return v && json::kind(*v) == json::Kind::Bool && json::number(*v) == 1.0; }

void add_piece(std::string& out, std::string_view piece) {
  const std::string_view t = trim_view(piece);
  if (t.empty()) return;
  if (!out.empty()) out += '\n';
  out += t;
}

// The text of a function response: its output, else its error, else the
// whole response; what is not text as one-line JSON.
std::string response_text(const json::Opt& response) {
  if (!response || json::is_null(*response)) return {};
  json::Element shown = *response;
  if (json::is_object(response)) {
    for (std::string_view key : {"output", "error"}) {
      if (json::Opt v = json::get(*response, key); !json::is_empty(v)) {
        shown = *v;
        break;
      }
    }
  }
  if (json::is_text(shown)) return std::string(json::text(shown));
  std::string out;
  json::append_one_line(out, shown);
  return out;
}

// What the parts of one stored content give: the words, the images and
// the tool calls and results (as turns of their own, in order).
struct Parts {
  std::string text;
  std::vector<ImageAttachment> images;
  std::vector<Turn> tools;
};

void read_part(json::Element part, const std::optional<std::string>& stamp, const std::optional<std::string>& model,
               Parts& out) {
  if (json::is_text(part)) {
    add_piece(out.text, json::text(part));
    return;
  }
  if (!json::is_object(part)) return;
  // Thought summaries are the model's reasoning, not its answer.
  if (is_true(json::get(part, "thought"))) return;
  if (json::Opt call = json::get(part, "functionCall"); json::is_object(call)) {
    if (auto t =
            tool_turn(tool_call_text(json::text(json::get(*call, "name")), json::get(*call, "args")), stamp, model)) {
      out.tools.push_back(std::move(*t));
    }
    return;
  }
  if (json::Opt response = json::get(part, "functionResponse"); json::is_object(response)) {
    if (auto t = tool_turn(response_text(json::get(*response, "response")), stamp, model)) {
      out.tools.push_back(std::move(*t));
    }
    return;
  }
  if (json::has(part, "inlineData") || json::has(part, "fileData")) {
    std::vector<ImageAttachment> found = extract_images(part);
    std::move(found.begin(), found.end(), std::back_inserter(out.images));
    return;
  }
  if (json::Opt text = json::get(part, "text"); json::is_text(text)) {
    add_piece(out.text, json::text(text));
  } else if (json::Opt parts = json::get(part, "parts"); json::is_array(parts)) {
    for (json::Element p : json::array_of(*parts)) read_part(p, stamp, model, out);
  }
}

// A content is a text, one part or a list of parts.
Parts read_content(const json::Opt& content, const std::optional<std::string>& stamp,
                   const std::optional<std::string>& model) {
  Parts out;
  if (!content) return out;
  if (json::is_array(content)) {
    for (json::Element p : json::array_of(*content)) read_part(p, stamp, model, out);
  } else {
    read_part(*content, stamp, model, out);
  }
  return out;
}

// One recorded tool call: the call, then its result.
void add_tool_call(json::Element call, const std::optional<std::string>& stamp, const std::optional<std::string>& model,
                   std::vector<Turn>& turns) {
  if (!json::is_object(call)) return;
  json::Opt when = json::get(call, "timestamp");
  const std::optional<std::string> at = json::is_empty(when) ? stamp : to_iso(when);
  if (auto t = tool_turn(tool_call_text(json::text(json::get(call, "name")), json::get(call, "args")), at, model)) {
    turns.push_back(std::move(*t));
  }
  std::string result;
  json::Opt stored = json::get(call, "result");
  if (json::is_array(stored) || json::is_object(stored)) {
    const json::Element parts = *stored;
    const auto take = [&](json::Element part) {
      if (!json::is_object(part)) {
        if (json::is_text(part)) add_piece(result, json::text(part));
        return;
      }
      if (json::Opt r = json::get(part, "functionResponse"); json::is_object(r)) {
        add_piece(result, response_text(json::get(*r, "response")));
      } else if (json::Opt text = json::get(part, "text"); json::is_text(text)) {
        add_piece(result, json::text(text));
      }
    };
    if (json::is_array(parts)) {
      for (json::Element p : json::array_of(parts)) take(p);
    } else {
      take(parts);
    }
  } else if (json::is_text(stored)) {
    result = json::text(stored);
  }
  if (trim_view(result).empty()) {
    if (json::Opt shown = json::get(call, "resultDisplay"); json::is_text(shown)) result = json::text(shown);
  }
  if (auto t = tool_turn(result, at, model)) turns.push_back(std::move(*t));
}

// The turns one message gives, in order: its words, then the tool calls
// and results of its parts, then its recorded tool calls.
std::vector<Turn> message_turns(json::Element m, Speaker speaker) {
  std::vector<Turn> turns;
  const std::optional<std::string> stamp = to_iso(json::get(m, "timestamp"));
  const std::optional<std::string> model =
      speaker == Speaker::Model ? non_empty_text(json::get(m, "model")) : std::nullopt;
  json::Opt content = json::get(m, "content");
  if (!content) content = json::get(m, "parts");
  Parts parts = read_content(content, stamp, model);
  if (speaker == Speaker::Person) {
    // What the person typed, before the CLI put the files it names into it.
    if (Parts shown = read_content(json::get(m, "displayContent"), stamp, model); !shown.text.empty()) {
      parts.text = std::move(shown.text);
    }
  }
  if (!parts.text.empty() || !parts.images.empty()) {
    std::string role(speaker == Speaker::Model ? "assistant" : is_injected(parts.text) ? kSystemRole : "user");
    turns.push_back(Turn{std::move(role), std::move(parts.text), stamp, model, std::move(parts.images)});
  }
  std::move(parts.tools.begin(), parts.tools.end(), std::back_inserter(turns));
  if (json::Opt calls = json::get(m, "toolCalls"); json::is_array(calls)) {
    for (json::Element call : json::array_of(*calls)) add_tool_call(call, stamp, model, turns);
  }
  return turns;
}

// What one chat file has told so far. Messages are kept by id: a message
// written again (as it gains its tool calls and tokens) replaces the
// earlier copy at that copy's place.
struct Chat {
  std::optional<std::string> id;
  std::optional<std::string> project_hash;
  std::optional<std::string> start;
  std::optional<std::string> title;
  std::vector<std::pair<std::string, std::vector<Turn>>> messages;  // id (may be empty), turns
  std::unordered_map<std::string, size_t> by_id;
  bool holds_something = false;  // a message, an unknown record or a broken line
};

void take_header(json::Element h, Chat& chat) {
  const auto take = [&](std::string_view key, std::optional<std::string>& slot, bool time) {
    json::Opt v = json::get(h, key);
    if (json::is_empty(v)) return;
    slot = time ? to_iso(v) : json::text_form(v);
  };
  take("sessionId", chat.id, false);
  take("projectHash", chat.project_hash, false);
  take("startTime", chat.start, true);
  take("summary", chat.title, false);
}

void take_message(json::Element m, std::string_view unit, Chat& chat) {
  chat.holds_something = true;
  const json::Opt type = json::get(m, "type");
  const SpeakerOf* row = json::is_text(type) ? find_speaker(kMessageTypes, json::text(type)) : nullptr;
  if (row == nullptr) {
    report_unknown_records(kSource, unit, json::text_form(type).value_or(std::string()));
    return;
  }
  if (row->speaker == Speaker::Note) return;
  std::vector<Turn> turns = message_turns(m, row->speaker);
  std::string id = json::text_form(json::get(m, "id")).value_or(std::string());
  if (!id.empty()) {
    auto [it, fresh] = chat.by_id.try_emplace(id, chat.messages.size());
    if (!fresh) {
      chat.messages[it->second].second = std::move(turns);
      return;
    }
  }
  chat.messages.emplace_back(std::move(id), std::move(turns));
}

void take_messages(const json::Opt& messages, std::string_view unit, Chat& chat) {
  if (!json::is_array(messages)) return;
  for (json::Element m : json::array_of(*messages)) {
    if (json::is_object(m)) {
      take_message(m, unit, chat);
    } else {
      chat.holds_something = true;
      report_unknown_records(kSource, unit, "");
    }
  }
}

// One line of a chat file.
void take_line(json::Element line, Chat& chat) {
  constexpr std::string_view kUnit = "line";
  if (json::Opt set = json::get(line, kSetKey)) {
    if (json::is_object(set)) {
      take_header(*set, chat);
      take_messages(json::get(*set, "messages"), kUnit, chat);
    }
    return;
  }
  if (json::has(line, kRewindKey)) return;
  if (json::has(line, "type")) {
    take_message(line, kUnit, chat);
    return;
  }
  if (json::has(line, "sessionId")) {
    take_header(line, chat);
    return;
  }
  // Another operation ("$patch", ...) or a shape of its own.
  chat.holds_something = true;
  std::string_view kind;
  for (auto field : json::object_of(line)) {
    if (field.key.starts_with('$')) {
      kind = field.key;
      break;
    }
  }
  report_unknown_records(kSource, kUnit, kind);
}

bool file_is_blank(json::Reader& reader, const fs::path& path) {
  std::optional<std::string_view> bytes = reader.load(path);
  return bytes && trim_view(*bytes).empty();
}

struct ChatFile {
  std::optional<Session> session;
  std::vector<std::string> message_ids;
  bool lines = false;  // the JSON Lines shape
};

ChatFile read_chat(json::Reader& reader, const fs::path& path, const std::optional<std::string>& workspace) {
  ChatFile file;
  Chat chat;
  const std::string name = path.filename().string();
  file.lines = name_ends_with(name, kJsonLines);
  if (file.lines) {
    JsonLinesStats stats;
    if (!read_json_lines(
            reader, path, [&](json::Element line) { take_line(line, chat); }, stats)) {
      report_file_unreadable(kSource, path, stats.error);
      return file;
    }
    if (stats.broken > 0) {
      chat.holds_something = true;
      report_broken_records(kSource, "line", stats.broken);
    }
  } else {
    json::Opt doc = reader.parse_file(path, file_budget());
    if (!doc) {
      if (!reader.load_error().empty()) {
        report_file_unreadable(kSource, path, reader.load_error());
      } else if (!file_is_blank(reader, path)) {
        report_file_gave_nothing(kSource, path);
      }
      return file;
    }
    if (json::is_object(doc)) {
      take_header(*doc, chat);
      json::Opt messages = json::get(*doc, "messages");
      if (!json::is_array(messages)) chat.holds_something = true;
      take_messages(messages, "record", chat);
    } else {
      chat.holds_something = true;
    }
  }

  std::vector<Turn> turns;
  for (auto& [id, got] : chat.messages) {
    if (!id.empty()) file.message_ids.push_back(id);
    std::move(got.begin(), got.end(), std::back_inserter(turns));
  }
  if (turns.empty()) {
    if (chat.holds_something) report_file_gave_nothing(kSource, path);
    return file;
  }
  std::optional<std::string> created = chat.start;
  for (size_t i = 0; !created && i < turns.size(); ++i) created = turns[i].timestamp;
  std::string id = chat.id ? std::move(*chat.id) : path.stem().string();
  file.session = Session{std::string(kSource),         std::string(kEditor), workspace,
                         std::move(chat.project_hash), std::move(id),        std::move(chat.title),
                         std::move(created),           std::move(turns),     path.string()};
  return file;
}

bool has_prefix_and_suffix(std::string_view name, std::string_view prefix, std::string_view suffix) {
  return name.size() > prefix.size() + suffix.size() && name_equals(name.substr(0, prefix.size()), prefix) &&
         name_ends_with(name, suffix);
}

bool is_chat_name(std::string_view name) {
  return has_prefix_and_suffix(name, kChatPrefix, kJson) || has_prefix_and_suffix(name, kChatPrefix, kJsonLines);
}

// The names of a folder's regular files (through links) in name order. A
// folder that cannot be listed is told to the report and gives none.
std::vector<fs::path> files_of(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code fec;
    // Regular files only: a named pipe would block the read.
    if (it->is_regular_file(fec)) files.push_back(it->path());
  }
  if (ec && ec != std::errc::no_such_file_or_directory) report_file_unreadable(kSource, folder, ec.message());
  std::sort(files.begin(), files.end());
  return files;
}

// Where the project folders' short names lead: ~/.gemini/projects.json maps
// each project's path to its folder name under tmp/.
class ProjectNames {
 public:
  ProjectNames(json::Reader& reader, const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return;
    json::Opt doc = reader.parse_file(file);
    if (!json::is_object(doc)) return;
    json::Opt projects = json::get(*doc, "projects");
    const json::Element map = json::is_object(projects) ? *projects : *doc;
    for (auto field : json::object_of(map)) {
      if (json::is_text(field.value) && !json::text(field.value).empty() && !field.key.empty()) {
        path_of_.try_emplace(std::string(json::text(field.value)), std::string(field.key));
      }
    }
  }

  std::optional<std::string> path_of(std::string_view name) const {
    auto it = path_of_.find(name);
    if (it == path_of_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, std::string, std::less<>> path_of_;
};

// The project path a project folder records in its .project_root file.
std::optional<std::string> recorded_root(json::Reader& reader, const fs::path& project) {
  const fs::path file = project / kProjectRoot;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  std::optional<std::string_view> bytes = reader.load(file, kMaxProjectRootBytes);
  if (!bytes) {
    report_file_unreadable(kSource, file, reader.load_error());
    return std::nullopt;
  }
  const std::string_view path = trim_view(*bytes);
  if (path.empty()) return std::nullopt;
  return std::string(path);
}

// Drops each older .json chat whose messages a .jsonl chat of the same
// session holds: the CLI copies a chat it resumes into the new shape and
// leaves the old file behind.
void drop_copied_chats(std::vector<ChatFile>& chats) {
  const auto copied = [&](const ChatFile& old) {
    if (old.lines || !old.session || old.message_ids.empty()) return false;
    return std::any_of(chats.begin(), chats.end(), [&](const ChatFile& c) {
      if (!c.lines || !c.session || c.session->session_id != old.session->session_id) return false;
      return std::all_of(old.message_ids.begin(), old.message_ids.end(), [&](const std::string& id) {
        return std::find(c.message_ids.begin(), c.message_ids.end(), id) != c.message_ids.end();
      });
    });
  };
  std::vector<bool> drop(chats.size());
  for (size_t i = 0; i < chats.size(); ++i) drop[i] = copied(chats[i]);
  size_t kept = 0;
  for (size_t i = 0; i < chats.size(); ++i) {
    if (drop[i]) continue;
    if (kept != i) chats[kept] = std::move(chats[i]);
    ++kept;
  }
  chats.resize(kept);
}

}  // namespace

namespace detail {

std::optional<Session> parse_gemini_chat(json::Reader& reader, const fs::path& path,
                                         const std::optional<std::string>& workspace) {
  return read_chat(reader, path, workspace).session;
}

std::optional<Session> parse_gemini_checkpoint(json::Reader& reader, const fs::path& path,
                                               const std::optional<std::string>& workspace) {
  json::Opt doc = reader.parse_file(path);
  if (!doc) {
    if (!reader.load_error().empty()) {
      report_file_unreadable(kSource, path, reader.load_error());
    } else if (!file_is_blank(reader, path)) {
      report_file_gave_nothing(kSource, path);
    }
    return std::nullopt;
  }
  // Older files are the history itself; newer ones hold it under `history`.
  json::Opt history = json::is_object(doc) ? json::get(*doc, "history") : doc;
  std::vector<Turn> turns;
  bool holds_something = !json::is_array(history);
  if (json::is_array(history)) {
    for (json::Element entry : json::array_of(*history)) {
      holds_something = true;
      const json::Opt role = json::get(entry, "role");
      const SpeakerOf* row = json::is_text(role) ? find_speaker(kHistoryRoles, json::text(role)) : nullptr;
      if (row == nullptr) {
        report_unknown_records(kSource, "record", json::text_form(role).value_or(std::string()));
        continue;
      }
      std::vector<Turn> got = message_turns(entry, row->speaker);
      std::move(got.begin(), got.end(), std::back_inserter(turns));
    }
  }
  if (turns.empty()) {
    if (holds_something) report_file_gave_nothing(kSource, path);
    return std::nullopt;
  }
  const std::string stem = path.stem().string();
  std::string_view tag = stem;
  if (name_equals(tag.substr(0, std::min(tag.size(), kCheckpointPrefix.size())), kCheckpointPrefix)) {
    tag.remove_prefix(kCheckpointPrefix.size());
  }
  // The tag is written into the name with its special characters escaped.
  std::optional<std::string> title;
  if (!tag.empty()) title = percent_decoded(tag);
  return Session{std::string(kSource), std::string(kEditor), workspace,        std::nullopt, stem,
                 std::move(title),     std::nullopt,         std::move(turns), path.string()};
}

std::vector<Session> parse_gemini_prompt_log(json::Reader& reader, const fs::path& path,
                                             const std::optional<std::string>& workspace,
                                             const std::set<std::string, std::less<>>& held) {
  constexpr std::string_view kUnit = "record";
  std::vector<Session> sessions;
  json::Opt doc = reader.parse_file(path);
  if (!doc) {
    if (!reader.load_error().empty()) {
      report_file_unreadable(kSource, path, reader.load_error());
    } else if (!file_is_blank(reader, path)) {
      report_file_gave_nothing(kSource, path);
    }
    return sessions;
  }
  if (!json::is_array(doc)) {
    report_file_gave_nothing(kSource, path);
    return sessions;
  }
  std::unordered_map<std::string, size_t> index;
  for (json::Element entry : json::array_of(*doc)) {
    if (!json::is_object(entry)) {
      report_unknown_records(kSource, kUnit, "");
      continue;
    }
    const json::Opt type = json::get(entry, "type");
    // The log holds only what the person typed; untyped entries are old ones.
    if (!json::is_empty(type) && json::text(type) != "user") {
      report_unknown_records(kSource, kUnit, json::text_form(type).value_or(std::string()));
      continue;
    }
    std::optional<std::string> id = non_empty_text(json::get(entry, "sessionId"));
    if (!id) {
      report_unknown_records(kSource, kUnit, "(no session id)");
      continue;
    }
    if (held.contains(*id)) continue;
    const json::Opt message = json::get(entry, "message");
    if (!json::is_text(message) || trim_view(json::text(message)).empty()) continue;
    auto [it, fresh] = index.try_emplace(*id, sessions.size());
    if (fresh) {
      sessions.push_back(Session{std::string(kSource),
                                 std::string(kEditor),
                                 workspace,
                                 std::nullopt,
                                 *id,
                                 std::string(kPromptsOnlyTitle),
                                 std::nullopt,
                                 {},
                                 path.string()});
    }
    Session& s = sessions[it->second];
    s.turns.push_back(
        Turn{"user", std::string(json::text(message)), to_iso(json::get(entry, "timestamp")), std::nullopt, {}});
    if (!s.created) s.created = s.turns.back().timestamp;
  }
  return sessions;
}

}  // namespace detail

std::vector<Session> parse_gemini_chats() {
  std::vector<Session> sessions;
  const fs::path root = platform::home_dir() / ".gemini";
  const fs::path tmp = root / "tmp";
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return sessions;

  // The prompt logs are matched against every project's chats, so the chats
  // are read again all together or not at all.
  const fs::path beside[] = {root / kPromptLog, root / kProjects};
  if (pass_over_folder(kSource, tmp, beside)) return sessions;

  json::Reader reader;
  const ProjectNames names(reader, root / kProjects);
  struct PromptLog {
    fs::path file;
    std::optional<std::string> workspace;
  };
  std::vector<PromptLog> logs;

  std::vector<fs::path> projects;
  if (fs::exists(tmp, ec)) {
    // Listing the tmp folder itself is allowed to fail loudly: the caller
    // reports it for this agent.
    for (const fs::directory_entry& entry : fs::directory_iterator(tmp)) {
      std::error_code dec;
      if (entry.is_directory(dec)) projects.push_back(entry.path());
    }
  }
  std::sort(projects.begin(), projects.end());

  for (const fs::path& project : projects) {
    const std::string folder = project.filename().string();
    std::optional<std::string> workspace = recorded_root(reader, project);
    if (!workspace) workspace = names.path_of(folder);

    std::vector<ChatFile> chats;
    for (const fs::path& file : files_of(project / "chats")) {
      if (!is_chat_name(file.filename().string())) continue;
      ChatFile chat;
      if (read_store_file(kSource, file, [&] { chat = read_chat(reader, file, workspace); })) {
        chats.push_back(std::move(chat));
      }
    }
    drop_copied_chats(chats);
    for (ChatFile& chat : chats) {
      if (!chat.session) continue;
      // Older project folders are named by the hash the chat records.
      if (!chat.session->workspace && chat.session->workspace_hash) {
        chat.session->workspace = names.path_of(*chat.session->workspace_hash);
      }
      sessions.push_back(std::move(*chat.session));
    }

    for (const fs::path& file : files_of(project)) {
      const std::string name = file.filename().string();
      if (has_prefix_and_suffix(name, kCheckpointPrefix, kJson)) {
        read_store_file(kSource, file, [&] {
          if (auto s = detail::parse_gemini_checkpoint(reader, file, workspace)) sessions.push_back(std::move(*s));
        });
      } else if (name_equals(name, kPromptLog)) {
        logs.push_back({file, workspace});
      }
    }
  }
  // Early versions kept one prompt log for every project.
  if (std::error_code lec; fs::is_regular_file(root / kPromptLog, lec)) logs.push_back({root / kPromptLog, {}});

  std::set<std::string, std::less<>> held;
  for (const Session& s : sessions) held.insert(s.session_id);
  // A session id may come in more than one log: its prompts join one session.
  std::unordered_map<std::string, size_t> prompts_only;
  for (const PromptLog& log : logs) {
    std::vector<Session> read;
    read_store_file(kSource, log.file,
                    [&] { read = detail::parse_gemini_prompt_log(reader, log.file, log.workspace, held); });
    for (Session& s : read) {
      auto [it, fresh] = prompts_only.try_emplace(s.session_id, sessions.size());
      if (fresh) {
        sessions.push_back(std::move(s));
        continue;
      }
      Session& into = sessions[it->second];
      std::move(s.turns.begin(), s.turns.end(), std::back_inserter(into.turns));
    }
  }
  return sessions;
}

}  // namespace quorvel::sources
