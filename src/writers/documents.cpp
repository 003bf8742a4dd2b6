// Markdown and plain-text writers.
#include <fmt/format.h>
#include <utf8proc.h>

#include <string>
#include <string_view>
#include <unordered_set>

#include "model/text.h"
#include "model/titles.h"
#include "writers/common.h"
#include "writers/output_file.h"
#include "writers/writers.h"

namespace quorvel::writers {

namespace fs = std::filesystem;

namespace {

// Lines joined with line feeds, nothing after the last one.
class Lines {
 public:
  explicit Lines(OutputFile& out) : out_(&out), buf_(&out.buffer()) {}
  // Starts a new line and returns the buffer to append its text to.
  std::string& next() {
    if (started_) buf_->push_back('\n');
    started_ = true;
    return *buf_;
  }
  void line(std::string_view text) { next().append(text); }
  void flush_if_full() { out_->flush_if_full(); }

 private:
  OutputFile* out_;
  std::string* buf_;
  bool started_ = false;
};

bool present(const std::optional<std::string>& v) { return v && !v->empty(); }

// The session's shown title (see shown_title) with the run's secrets
// masked. A title cut from a text is not one of the texts the secrets were
// found in, so it is cut from the masked text.
std::string masked_title(const Session& s, const WriteOptions& options) {
  std::string scratch;
  if (s.title) {
    std::string title = title_from_text(shown(*s.title, options, scratch));
    if (!title.empty()) return title;
  }
  const Turn* typed = first_typed_turn(s);
  return typed ? title_from_text(shown(typed->content, options, scratch)) : std::string();
}

// The day the archive found the session gone: the date part of its UTC time.
std::string gone_line(const std::string& since) {
  return fmt::format("Gone from source since {}", std::string_view(since).substr(0, 10));
}

bool is_letter(utf8proc_int32_t cp) {
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

// Maps every character; bytes that are not UTF-8 pass unchanged (f sees -1).
template <typename F>
std::string map_chars(std::string_view text, F&& f) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8(text, i);
    if (c.valid()) {
      append_code_point(out, static_cast<char32_t>(f(static_cast<utf8proc_int32_t>(c.cp))));
    } else {
      out.append(text.substr(i, c.len));
      f(-1);
    }
    i += c.len;
  }
  return out;
}

std::string upper(std::string_view text) {
  return map_chars(text, [](utf8proc_int32_t cp) { return cp < 0 ? cp : utf8proc_toupper(cp); });
}

// Each run of letters starts with a title-case letter and goes on in lower
// case; every other character separates words.
std::string title_case(std::string_view text) {
  bool in_word = false;
  return map_chars(text, [&](utf8proc_int32_t cp) {
    if (cp < 0 || !is_letter(cp)) {
      in_word = false;
      return cp;
    }
    bool first = !in_word;
    in_word = true;
    return first ? utf8proc_totitle(cp) : utf8proc_tolower(cp);
  });
}

std::string markdown_role(std::string_view role) {
  if (role == "user") return "You";
  if (role == "assistant") return "Assistant";
  return title_case(role);
}

void metadata_lines(Lines& lines, const Session& s, const WriteOptions& options, std::string& scratch) {
  std::string& l = lines.next();
  l.append("*Source:* `").append(s.source).append("` · *Editor:* `").append(s.editor).append("`");
  if (const std::string title = masked_title(s, options); !title.empty())
    lines.next().append("*Title:* ").append(title);
  if (present(s.workspace)) {
    lines.next().append("*Workspace:* `").append(shown(*s.workspace, options, scratch)).append("`");
  }
  if (present(s.created)) lines.next().append("*Created:* ").append(*s.created);
  if (present(s.gone_since)) lines.next().append("*").append(gone_line(*s.gone_since)).append(".*");
  lines.line("");
}

void turn_lines(Lines& lines, const Session& s, const ImageMap& map, std::string_view heading,
                const WriteOptions& options, std::string& scratch) {
  for (size_t t = 0; t < s.turns.size(); ++t) {
    const Turn& turn = s.turns[t];
    lines.next().append(heading).append(markdown_role(turn.role));
    lines.line(shown(turn.content, options, scratch));
    if (const SavedImages* saved = saved_for(&map, t)) {
      for (const auto& ref : image_refs_for_turn(*saved, kScreenshots, options)) {
        lines.line("");
        lines.line(ref);
      }
    }
    lines.line("");
    lines.flush_if_full();
  }
}

// "<source>_<session id><tag>.md", within the file-name limit: the source
// keeps to a short share, the id takes what is left after the tag.
std::string session_file_name(const Session& s, std::string_view tag, const WriteOptions& options) {
  constexpr std::string_view kSuffix = ".md";
  std::string scratch;
  std::string name = safe_filename(s.source, 80, 80);
  name += '_';
  name += safe_filename(shown(s.session_id, options, scratch), 80,
                        kMaxNameBytes - name.size() - tag.size() - kSuffix.size());
  name += tag;
  name += kSuffix;
  return name;
}

// The names of one per-session folder. Sessions that share source and id
// (kept apart by their turns) each keep a file: the later ones get "_2",
// "_3", ... in session order, and a name taken by an earlier file of the
// call is never reused, so no session replaces another. Names are compared
// in lower case, as file systems that ignore case would compare them.
class SessionNames {
 public:
  // Masked ids that were apart may meet: the later takes a number.
  std::string next(const Session& s, const WriteOptions& options) {
    std::string name = session_file_name(s, {}, options);
    for (std::size_t n = 2; !taken_.insert(lower(name)).second; ++n) {
      name = session_file_name(s, fmt::format("_{}", n), options);
    }
    return name;
  }

 private:
  std::unordered_set<std::string> taken_;
};

}  // namespace

Paths write_markdown(const Sessions& sessions, const fs::path& base, bool merged, const WriteOptions& options) {
  const bool include = options.include_screenshots;
  Paths paths;
  fs::path shots;
  std::string scratch;
  if (merged) {
    fs::path path = with_suffix(base, ".md");
    shots = path.parent_path() / kScreenshots;
    OutputFile out(path, OutputFile::Lines::Readable);
    Lines lines(out);
    lines.line("# AI Chat Export (merged)");
    lines.line("");
    for (const Session& s : sessions) {
      ImageMap map;
      if (include) map = session_images(s, shots, options);
      lines.line("");
      lines.line("---");
      lines.line("");
      lines.next().append("## Session `").append(shown(s.session_id, options, scratch)).append("`");
      metadata_lines(lines, s, options, scratch);
      turn_lines(lines, s, map, "### ", options, scratch);
      note_session_written(options);
    }
    out.commit();
    paths.push_back(path);
  } else {
    fs::path folder = without_suffix(base);
    make_dirs(folder);
    shots = folder / kScreenshots;
    SessionNames names;
    for (const Session& s : sessions) {
      ImageMap map;
      if (include) map = session_images(s, shots, options);
      fs::path path = folder / names.next(s, options);
      OutputFile out(path, OutputFile::Lines::Readable);
      Lines lines(out);
      lines.next().append("# Session `").append(shown(s.session_id, options, scratch)).append("`");
      metadata_lines(lines, s, options, scratch);
      turn_lines(lines, s, map, "## ", options, scratch);
      out.commit();
      paths.push_back(path);
      note_session_written(options);
    }
  }
  if (include && is_folder(shots)) paths.push_back(shots);
  return paths;
}

Paths write_txt(const Sessions& sessions, const fs::path& base, bool /*merged*/, const WriteOptions& options) {
  fs::path path = with_suffix(base, ".txt");
  OutputFile out(path, OutputFile::Lines::Readable);
  Lines lines(out);
  std::string scratch;
  for (const Session& s : sessions) {
    lines.next()
        .append("=== ")
        .append(s.source)
        .append(" :: ")
        .append(shown(s.session_id, options, scratch))
        .append(" ===");
    if (const std::string title = masked_title(s, options); !title.empty())
      lines.next().append("Title: ").append(title);
    if (present(s.workspace)) lines.next().append("Workspace: ").append(shown(*s.workspace, options, scratch));
    if (present(s.gone_since)) lines.next().append(gone_line(*s.gone_since)).append(".");
    lines.line("");
    for (const Turn& turn : s.turns) {
      lines.next().append("[").append(upper(turn.role)).append("]");
      lines.line(shown(turn.content, options, scratch));
      lines.line("");
      lines.flush_if_full();
    }
    lines.line("");
    note_session_written(options);
  }
  out.commit();
  return {path};
}

}  // namespace quorvel::writers
