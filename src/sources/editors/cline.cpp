#include "sources/editors/cline.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "model/file_budget.h"
#include "model/handoff.h"
#include "model/images.h"
#include "model/read_gate.h"
#include "model/read_report.h"
#include "model/text.h"
#include "model/tool_calls.h"

namespace quorvel::sources {

namespace fs = std::filesystem;

namespace {

// One of a task's files; none when the task has no such file. A file that
// is there but cannot be read is told, since the task may lose its chat.
json::Opt task_file(json::Reader& reader, const fs::path& file, std::string_view source) {
  if (auto why = over_budget(file)) {
    report_file_unreadable(source, file, *why);
    return std::nullopt;
  }
  json::Opt doc = reader.parse_file(file, file_budget());
  if (const std::string& why = reader.load_error(); !doc && !why.empty()) {
    if (why != std::generic_category().message(ENOENT)) report_file_unreadable(source, file, why);
  }
  return doc;
}

// A role stored as something other than text (not expected) still needs a
// text; null reads like a missing role.
std::string stored_role(json::Element message) {
  auto role = json::get(message, "role");
  if (!role) return "user";
  return json::text_form(role).value_or("user");
}

// Cline sends its own text in the person's name: the editor's state before
// each request, notes when a task resumes or a reply broke its rules, the
// reminder to update its to-do list. Only the rest is what the person typed.
constexpr std::array<std::string_view, 4> kInjectedOpenings = {"<environment_details>", "[TASK RESUMPTION]", "[ERROR]",
                                                               "# TODO LIST UPDATE REQUIRED"};

// Tools through which the model speaks to the person: their argument is an
// answer or a question, not an action.
struct SpokenTool {
  std::string_view name;
  std::string_view argument;
};
constexpr std::array<SpokenTool, 3> kSpokenTools = {{
    {"attempt_completion", "result"},
    {"ask_followup_question", "question"},
    {"plan_mode_respond", "response"},
}};

// A tool's result as Cline sends it back: "[read_file for 'a.cs'] Result:".
bool is_tool_result(std::string_view text) {
  const std::string_view first = text.substr(0, text.find('\n'));
  return first.starts_with('[') && first.find("] Result:") != std::string_view::npos;
}

std::string_view role_of_person_text(std::string_view text) {
  const std::string_view t = trim_view(text);
  if (is_tool_result(t)) return kToolRole;
  for (std::string_view opening : kInjectedOpenings) {
    if (t.starts_with(opening)) return kSystemRole;
  }
  return "user";
}

// The turns of one message of the API history. Its blocks are told apart
// (the model's words, its tool calls, the results and the context Cline
// sends back, what the person typed) and neighbouring blocks of one role
// make one turn.
void message_turns(json::Element message, std::vector<Turn>& out) {
  const std::string role = stored_role(message);
  const json::Opt content = json::get(message, "content");
  std::vector<Turn> turns;
  const auto add = [&](std::string_view turn_role, std::string text, std::vector<ImageAttachment> images) {
    if (trim_view(text).empty() && images.empty()) return;
    // A call and each result stay turns of their own; command output keeps
    // no colour codes.
    if (turn_role == kToolRole) {
      turns.push_back(
          Turn{std::string(turn_role), without_colour_codes(text), std::nullopt, std::nullopt, std::move(images)});
      return;
    }
    if (!turns.empty() && turns.back().role == turn_role) {
      Turn& last = turns.back();
      if (!text.empty()) {
        if (!last.content.empty()) last.content += '\n';
        last.content += text;
      }
      for (auto& image : images) last.images.push_back(std::move(image));
      return;
    }
    turns.push_back(Turn{std::string(turn_role), std::move(text), std::nullopt, std::nullopt, std::move(images)});
  };

  if (!json::is_array(content)) {
    std::string text = extract_text(content);
    const std::string_view shown = role == "user" ? role_of_person_text(text) : std::string_view(role);
    add(shown, std::move(text), {});
  } else {
    for (json::Element block : json::array_of(*content)) {
      const std::string_view type = json::text(json::get(block, "type"));
      if (type == "tool_use") {
        const std::string_view name = json::text(json::get(block, "name"));
        const json::Opt input = json::get(block, "input");
        const auto spoken =
            std::find_if(kSpokenTools.begin(), kSpokenTools.end(), [&](const SpokenTool& t) { return t.name == name; });
        if (spoken != kSpokenTools.end()) {
          add(role, extract_text(json::get(input, spoken->argument)), {});
        } else {
          add(kToolRole, tool_call_text(name, input), {});
        }
      } else if (type == "tool_result") {
        const json::Opt result = json::get(block, "content");
        add(kToolRole, extract_text(result), extract_images(result));
      } else {
        std::string text = extract_text(block);
        const std::string_view shown = role == "user" ? role_of_person_text(text) : std::string_view(role);
        add(shown, std::move(text), extract_images(block));
      }
    }
  }
  for (Turn& t : turns) {
    t.content = trim(t.content);
    out.push_back(std::move(t));
  }
}

}  // namespace

namespace detail {

std::optional<Session> parse_cline_task(const fs::path& task_dir, std::string_view source, std::string_view editor,
                                        json::Reader& reader) {
  Session s;
  s.source = std::string(source);
  s.editor = std::string(editor);
  s.session_id = task_dir.filename().string();

  if (auto meta = task_file(reader, task_dir / "task_metadata.json", source); json::is_object(meta)) {
    s.title = json::text_form(json::first_non_empty(*meta, {"task", "title"}));
    s.created = to_iso(json::first_non_empty(*meta, {"createdAt", "ts"}));
  }

  if (auto history = task_file(reader, task_dir / "api_conversation_history.json", source); json::is_array(history)) {
    for (auto message : json::array_of(*history)) {
      if (json::is_object(message)) message_turns(message, s.turns);
    }
  }

  // The UI log only stands in when the API history gave nothing; with a
  // history it still knows when the task began, which the history does not.
  if (!s.turns.empty() && !s.created) {
    if (auto log = task_file(reader, task_dir / "ui_messages.json", source); json::is_array(log)) {
      for (auto message : json::array_of(*log)) {
        if (!json::is_object(message)) continue;
        if ((s.created = to_iso(json::get(message, "ts")))) break;
      }
    }
  }
  if (s.turns.empty()) {
    if (auto log = task_file(reader, task_dir / "ui_messages.json", source); json::is_array(log)) {
      for (auto message : json::array_of(*log)) {
        if (!json::is_object(message)) continue;
        std::string text = extract_text(json::get(message, "text"));
        if (text.empty()) continue;
        auto type = json::get(message, "type");
        bool asked = json::is_text(type) && json::text(type) == "ask";
        auto timestamp = to_iso(json::get(message, "ts"));
        if (!s.created) s.created = timestamp;
        s.turns.push_back(Turn{asked ? "user" : "assistant", std::move(text), std::move(timestamp), std::nullopt, {}});
      }
    }
  }

  if (s.turns.empty()) return std::nullopt;
  s.origin = task_dir.string();
  return s;
}

std::optional<Session> parse_cline_task(const fs::path& task_dir, std::string_view source, std::string_view editor) {
  json::Reader reader;
  return parse_cline_task(task_dir, source, editor, reader);
}

}  // namespace detail

std::vector<Session> parse_cline_tasks(const fs::path& tasks_dir, std::string_view source, std::string_view editor) {
  std::vector<Session> out;
  std::error_code ec;
  if (!fs::exists(tasks_dir, ec)) return out;
  json::Reader reader;
  // Listing failures throw on purpose: the caller reports them for this target.
  for (const auto& entry : fs::directory_iterator(tasks_dir)) {
    if (!entry.is_directory(ec) || pass_over_folder(source, entry.path())) continue;
    read_store_file(source, entry.path(), [&] {
      if (auto s = detail::parse_cline_task(entry.path(), source, editor, reader); s && !hand_over(*s)) {
        out.push_back(std::move(*s));
      }
    });
  }
  return out;
}

}  // namespace quorvel::sources
