#include "parsers/claude_code.h"

#include <simdjson.h>

#include <cstring>
#include <system_error>

#include "parsers/images.h"
#include "parsers/text.h"
#include "platform/os.h"

namespace quorvel::parsers {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSource = "claude-code-cli";
constexpr std::string_view kEditor = "cli";
constexpr std::string_view kExtension = ".jsonl";

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the bytes
// there do not form one (overlong forms, surrogates and values beyond
// U+10FFFF included).
size_t valid_sequence_length(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return len;
}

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
  std::string text = _extract_text(content);
  std::vector<ImageAttachment> images = _extract_images(content);
  if (text.empty() && images.empty()) return std::nullopt;

  json::Opt stamp = json::get(line, "timestamp");
  if (json::is_empty(stamp)) stamp = json::get(msg, "timestamp");

  Turn turn{std::move(role), std::move(text), _to_iso(stamp), std::nullopt, std::move(images)};
  return turn;
}

}  // namespace

std::string drop_invalid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    // Copy runs of ASCII in one go; transcripts are mostly ASCII.
    size_t run = i;
    while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80) ++run;
    out.append(bytes.substr(i, run - i));
    i = run;
    if (i >= bytes.size()) break;
    // A byte that does not start a valid sequence is dropped alone: the
    // continuation bytes after it are then dropped one by one, and the next
    // byte that can start a sequence is looked at afresh.
    if (size_t len = valid_sequence_length(bytes, i); len > 0) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      ++i;
    }
  }
  return out;
}

std::string _decode_claude_project_dirname(std::string_view name) {
  if (name.empty() || name.front() != '-') return std::string(name);
  std::string out(name);
  for (char& c : out) {
    if (c == '-') c = '/';
  }
  return out;
}

std::optional<Session> _parse_claude_code_jsonl(json::Reader& reader, const fs::path& path,
                                                std::string_view workspace) {
  std::optional<std::string_view> loaded = reader.load(path);
  if (!loaded) return std::nullopt;
  std::string_view data = *loaded;

  // Only a file with broken bytes pays for a cleaned copy. The copy carries
  // the parser's padding after its end so that lines can be parsed in place
  // as they are in the reader's own buffer.
  std::string cleaned;
  if (!simdjson::validate_utf8(data.data(), data.size())) {
    cleaned = drop_invalid_utf8(data);
    const size_t size = cleaned.size();
    cleaned.append(simdjson::SIMDJSON_PADDING, '\0');
    data = std::string_view(cleaned.data(), size);
  }

  Session session{std::string(kSource), std::string(kEditor), std::string(workspace), std::nullopt,
                  path.stem().string(), std::nullopt, std::nullopt, {}};

  size_t pos = 0;
  while (pos < data.size()) {
    const void* nl = std::memchr(data.data() + pos, '\n', data.size() - pos);
    const size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - data.data()) : data.size();
    std::string_view line = trim_view(data.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty()) continue;
    // The piece lies inside a padded buffer, so it is parsed without a copy.
    json::Opt doc = reader.parse_padded(line);
    if (!json::is_object(doc)) continue;
    std::optional<Turn> turn = line_turn(*doc);
    if (!turn) continue;
    if (!session.created && turn->timestamp) session.created = turn->timestamp;
    session.turns.push_back(std::move(*turn));
  }

  if (session.turns.empty()) return std::nullopt;
  return session;
}

std::optional<Session> _parse_claude_code_jsonl(const fs::path& path, std::string_view workspace) {
  json::Reader reader;
  return _parse_claude_code_jsonl(reader, path, workspace);
}

std::vector<Session> parse_claude_code_cli() {
  std::vector<Session> sessions;
  const fs::path root = platform::home_dir() / ".claude" / "projects";
  std::error_code ec;
  if (!fs::exists(root, ec)) return sessions;

  json::Reader reader;
  // Listing the projects folder itself is allowed to fail loudly: the
  // caller reports it for this agent.
  for (const fs::directory_entry& project : fs::directory_iterator(root)) {
    if (!project.is_directory(ec)) continue;
    const std::string workspace = _decode_claude_project_dirname(project.path().filename().string());
    std::error_code list_ec;
    fs::directory_iterator it(project.path(), list_ec);
    for (; !list_ec && it != fs::directory_iterator(); it.increment(list_ec)) {
      const std::string name = it->path().filename().string();
      if (name.size() < kExtension.size() || !name.ends_with(kExtension)) continue;
      if (auto session = _parse_claude_code_jsonl(reader, it->path(), workspace)) {
        sessions.push_back(std::move(*session));
      }
    }
  }
  return sessions;
}

}  // namespace quorvel::parsers
