#include "sources/agents/claude_code.h"

#include <simdjson.h>

#include <cstring>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/images.h"
#include "model/json_lines.h"
#include "model/text.h"
#include "platform/os.h"
#include "platform/workers.h"

namespace quorvel::sources {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSource = "claude-code-cli";
constexpr std::string_view kEditor = "cli";
constexpr std::string_view kExtension = ".jsonl";

bool is_text_equal(const json::Opt& v, std::string_view want) { return json::is_text(v) && json::text(v) == want; }

// The turn one transcript line gives, if any.
std::optional<Turn> line_turn(json::Element line) {
  const json::Opt type = json::get(line, "type");
  if (is_text_equal(type, "summary") || is_text_equal(type, "meta")) return std::nullopt;

  json::Opt message = json::get(line, "message");
  const json::Element msg = json::is_object(message) ? *message : line;

  std::string role;
  if (json::Opt r = json::get(msg, "role"); !json::is_empty(r)) {
    role = json::text_form(r).value_or(std::string());
  } else if (is_text_equal(type, "user")) {
    role = "user";
  } else if (is_text_equal(type, "assistant")) {
    role = "assistant";
  } else {
    return std::nullopt;
  }

  const json::Opt content = json::get(msg, "content");
  std::string text = extract_text(content);
  std::vector<ImageAttachment> images = extract_images(content);
  if (text.empty() && images.empty()) return std::nullopt;

  json::Opt stamp = json::get(line, "timestamp");
  if (json::is_empty(stamp)) stamp = json::get(msg, "timestamp");

  Turn turn{std::move(role), std::move(text), to_iso(stamp), std::nullopt, std::move(images)};
  return turn;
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
  Session session{std::string(kSource), std::string(kEditor), std::string(workspace), std::nullopt,
                  path.stem().string(), std::nullopt,         std::nullopt,           {}};
  TitleLines titles;
  const bool read = read_json_lines(reader, path, [&](json::Element line) {
    titles.see(line);
    std::optional<Turn> turn = line_turn(line);
    if (!turn) return;
    if (!session.created && turn->timestamp) session.created = turn->timestamp;
    session.turns.push_back(std::move(*turn));
  });
  if (!read) return std::nullopt;

  if (session.turns.empty()) return std::nullopt;
  session.title = std::move(titles).title();
  return session;
}

std::optional<Session> parse_claude_code_jsonl(const fs::path& path, std::string_view workspace) {
  json::Reader reader;
  return parse_claude_code_jsonl(reader, path, workspace);
}

std::vector<Session> parse_claude_code_cli() {
  std::vector<Session> sessions;
  const fs::path root = platform::home_dir() / ".claude" / "projects";
  std::error_code ec;
  if (!fs::exists(root, ec)) return sessions;

  struct Transcript {
    fs::path path;
    std::string workspace;
  };
  std::vector<Transcript> transcripts;
  // Listing the projects folder itself is allowed to fail loudly: the
  // caller reports it for this agent.
  for (const fs::directory_entry& project : fs::directory_iterator(root)) {
    if (!project.is_directory(ec)) continue;
    const std::string workspace = detail::decode_claude_project_dirname(project.path().filename().string());
    std::error_code list_ec;
    fs::directory_iterator it(project.path(), list_ec);
    for (; !list_ec && it != fs::directory_iterator(); it.increment(list_ec)) {
      const std::string name = it->path().filename().string();
      if (name.size() < kExtension.size() || !name.ends_with(kExtension)) continue;
      transcripts.push_back({it->path(), workspace});
    }
  }
  // A long history is hundreds of transcripts, each parsed on its own: two
  // workers read them, and the sessions keep the order of the listing.
  platform::run_in_order(
      transcripts.size(), platform::worker_count("QUORVEL_SCAN_JOBS", transcripts.size()),
      [&](std::size_t i) {
        json::Reader reader;
        return parse_claude_code_jsonl(reader, transcripts[i].path, transcripts[i].workspace);
      },
      [&](std::size_t, std::optional<Session>&& session) {
        if (session) sessions.push_back(std::move(*session));
      });
  return sessions;
}

}  // namespace quorvel::sources
