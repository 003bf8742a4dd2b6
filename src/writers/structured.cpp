// JSON, JSON Lines, CSV and OpenAI-messages writers.
#include <string_view>
#include <unordered_map>

#include "model/text.h"
#include "writers/common.h"
#include "writers/json_writer.h"
#include "writers/output_file.h"
#include "writers/writers.h"

namespace quorvel::writers {

namespace fs = std::filesystem;

namespace {

// The output file, then the screenshots folder beside it when the switch is
// on and the folder exists (also one left by an earlier run).
Paths with_screenshots(const fs::path& file, bool include) {
  Paths paths{file};
  fs::path shots = file.parent_path() / kScreenshots;
  if (include && is_folder(shots)) paths.push_back(shots);
  return paths;
}

// First characters on which a spreadsheet reads a cell as a formula; a tab
// or carriage return first can hide the sign that follows it.
constexpr std::string_view kFormulaStarts = "=+-@\t\r";

// The cell's text as a terminal or a spreadsheet may show it: control
// characters as pictures, as the documents show them, except the carriage
// returns that a quoted cell holds as they are (tab and line feed stay too).
void append_visible_cell(std::string& out, std::string_view field) {
  for (size_t start = 0;;) {
    const size_t cr = field.find('\r', start);
    append_visible_controls(out, field.substr(start, cr == std::string_view::npos ? cr : cr - start));
    if (cr == std::string_view::npos) return;
    out += '\r';
    start = cr + 1;
  }
}

void append_csv_field(std::string& out, std::string_view text) {
  thread_local std::string visible;
  visible.clear();
  append_visible_cell(visible, text);
  const std::string_view field = visible;
  // Chat text must not run as a formula when the file is opened: such a cell
  // is quoted with a leading "'", which spreadsheets take as "text follows".
  const bool formula = !field.empty() && kFormulaStarts.find(field.front()) != std::string_view::npos;
  if (!formula && field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out.append(field);
    return;
  }
  out += '"';
  if (formula) out += '\'';
  size_t start = 0;
  for (size_t q = field.find('"'); q != std::string_view::npos; q = field.find('"', start)) {
    out.append(field.substr(start, q + 1 - start));
    out += '"';
    start = q + 1;
  }
  out.append(field.substr(start));
  out += '"';
}

void append_csv_field(std::string& out, const std::optional<std::string>& field) {
  if (field) append_csv_field(out, std::string_view(*field));
}

// A text copied from the chats, as the run shows it.
void append_csv_field(std::string& out, const std::optional<std::string>& field, const WriteOptions& options,
                      std::string& scratch) {
  if (field) append_csv_field(out, shown(*field, options, scratch));
}

std::string_view openai_role(std::string_view role) {
  if (role == "user" || role == "assistant" || role == "system") return role;
  return "user";
}

void write_message(JsonWriter& w, const Turn& t, const WriteOptions& options, std::string& scratch) {
  w.begin_object();
  w.key("role");
  w.text(openai_role(t.role));
  w.key("content");
  w.text(shown(t.content, options, scratch));
  w.end_object();
}

void write_messages(JsonWriter& w, const Session& s, const WriteOptions& options, std::string& scratch) {
  w.begin_array();
  for (const Turn& t : s.turns) write_message(w, t, options, scratch);
  w.end_array();
}

}  // namespace

Paths write_json(const Sessions& sessions, const fs::path& base, bool merged, const WriteOptions& options) {
  fs::path path = with_suffix(base, ".json");
  const bool include = options.include_screenshots;
  std::vector<ImageMap> maps(sessions.size());
  if (include) {
    fs::path shots = path.parent_path() / kScreenshots;
    for (size_t i = 0; i < sessions.size(); ++i) maps[i] = session_images(sessions[i], shots, options);
  }

  OutputFile out(path, OutputFile::Lines::Platform);
  JsonWriter w(out.buffer(), JsonWriter::Style::Pretty);
  if (merged) {
    size_t total = 0;
    for (const auto& s : sessions) total += s.turns.size();
    w.begin_object();
    w.key("source");
    w.text("quorvel");
    w.key("total_turns");
    w.integer(static_cast<std::int64_t>(total));
    w.key("turns");
    w.begin_array();
    for (size_t i = 0; i < sessions.size(); ++i) {
      const Session& s = sessions[i];
      for (size_t t = 0; t < s.turns.size(); ++t) {
        Value entry = turn_dict(s.turns[t], saved_for(&maps[i], t), options);
        entry.add("session_id", shown_value(s.session_id, options));
        entry.add("source", Value::of_text(s.source));
        entry.add("editor", Value::of_text(s.editor));
        entry.add("workspace", shown_value(s.workspace, options));
        w.value(entry);
        out.flush_if_full();
      }
      note_session_written(options);
    }
    w.end_array();
    w.end_object();
  } else {
    w.begin_array();
    for (size_t i = 0; i < sessions.size(); ++i) {
      w.value(session_dict(sessions[i], &maps[i], options));
      out.flush_if_full();
      note_session_written(options);
    }
    w.end_array();
  }
  out.commit();
  return with_screenshots(path, include);
}

Paths write_jsonl(const Sessions& sessions, const fs::path& base, bool /*merged*/, const WriteOptions& options) {
  fs::path path = with_suffix(base, ".jsonl");
  const bool include = options.include_screenshots;
  OutputFile out(path, OutputFile::Lines::Platform);
  JsonWriter w(out.buffer(), JsonWriter::Style::OneLine);
  fs::path shots = path.parent_path() / kScreenshots;
  for (const Session& s : sessions) {
    ImageMap map;
    if (include) map = session_images(s, shots, options);
    for (size_t t = 0; t < s.turns.size(); ++t) {
      const Turn& turn = s.turns[t];
      w.begin_object();
      write_turn_line_keys(w, s, turn, options);
      w.key("model");
      w.opt_text(turn.model);
      if (const SavedImages* saved = saved_for(&map, t)) {
        w.key("images");
        w.begin_array();
        for (const auto& img : *saved) w.text(std::string(kScreenshots) + "/" + img.file);
        w.end_array();
      }
      w.end_object();
      out.write("\n");
      out.flush_if_full();
    }
    note_session_written(options);
  }
  out.commit();
  return with_screenshots(path, include);
}

Paths write_csv(const Sessions& sessions, const fs::path& base, bool /*merged*/, const WriteOptions& options) {
  fs::path path = with_suffix(base, ".csv");
  OutputFile out(path, OutputFile::Lines::Binary);
  std::string& buf = out.buffer();
  std::string scratch;
  // Fixed columns in a fixed order: spreadsheets and scripts address them
  // by name and by position.
  buf.append("source,editor,session_id,title,workspace,timestamp,role,model,content\r\n");
  for (const Session& s : sessions) {
    for (const Turn& t : s.turns) {
      append_csv_field(buf, std::string_view(s.source));
      buf += ',';
      append_csv_field(buf, std::string_view(s.editor));
      buf += ',';
      append_csv_field(buf, shown(s.session_id, options, scratch));
      buf += ',';
      append_csv_field(buf, s.title, options, scratch);
      buf += ',';
      append_csv_field(buf, s.workspace, options, scratch);
      buf += ',';
      append_csv_field(buf, t.timestamp);
      buf += ',';
      append_csv_field(buf, std::string_view(t.role));
      buf += ',';
      append_csv_field(buf, t.model);
      buf += ',';
      append_csv_field(buf, shown(t.content, options, scratch));
      buf.append("\r\n");
      out.flush_if_full();
    }
    note_session_written(options);
  }
  out.commit();
  return {path};
}

Paths write_openai(const Sessions& sessions, const fs::path& base, bool merged, const WriteOptions& options) {
  fs::path path = with_suffix(base, ".openai.json");
  OutputFile out(path, OutputFile::Lines::Platform);
  JsonWriter w(out.buffer(), JsonWriter::Style::Pretty);
  std::string scratch;
  if (merged) {
    w.begin_array();
    for (const Session& s : sessions) {
      for (const Turn& t : s.turns) {
        write_message(w, t, options, scratch);
        out.flush_if_full();
      }
      note_session_written(options);
    }
    w.end_array();
  } else {
    // A repeated id keeps the place where it first appeared and takes the
    // later session's values.
    std::vector<const Session*> order;
    std::unordered_map<std::string_view, size_t> slot;
    for (const Session& s : sessions) {
      auto [it, fresh] = slot.try_emplace(s.session_id, order.size());
      if (fresh) {
        order.push_back(&s);
      } else {
        order[it->second] = &s;
        // Written as part of the one that keeps its place.
        note_session_written(options);
      }
    }
    w.begin_object();
    for (const Session* s : order) {
      w.key(shown(s->session_id, options, scratch));
      w.begin_object();
      w.key("source");
      w.text(s->source);
      w.key("title");
      if (s->title) {
        w.text(shown(*s->title, options, scratch));
      } else {
        w.null();
      }
      w.key("messages");
      write_messages(w, *s, options, scratch);
      w.end_object();
      out.flush_if_full();
      note_session_written(options);
    }
    w.end_object();
  }
  out.commit();
  return {path};
}

}  // namespace quorvel::writers
