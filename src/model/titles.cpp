#include "model/titles.h"

#include "model/text.h"

namespace quorvel {

std::string title_from_text(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  text.remove_prefix(start);
  text = text.substr(0, text.find_first_of("\r\n"));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);

  std::size_t at = 0;
  std::size_t chars = 0;
  std::size_t last_break = std::string_view::npos;  // the byte where the last word before the limit ends
  while (at < text.size() && chars < kMadeTitleChars) {
    if (text[at] == ' ' || text[at] == '\t') last_break = at;
    at += decode_utf8(text, at).len;
    ++chars;
  }
  if (at >= text.size()) return visible_controls(text);
  // Cut at the last blank unless that loses more than a quarter of the
  // title (one very long word, a URL or a text without blanks: CJK).
  std::size_t cut = at;
  if (last_break != std::string_view::npos && char_count(text.substr(0, last_break)) >= kMadeTitleChars * 3 / 4) {
    cut = last_break;
  }
  std::string_view kept = text.substr(0, cut);
  while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\t')) kept.remove_suffix(1);
  std::string out = visible_controls(kept);
  out.append("\u2026");
  return out;
}

const Turn* first_typed_turn(const Session& session) {
  for (const Turn& turn : session.turns) {
    if (turn.role != "user") continue;
    const std::size_t start = turn.content.find_first_not_of(" \t\r\n");
    if (start == std::string::npos || turn.content[start] == '<') continue;
    return &turn;
  }
  return nullptr;
}

std::string shown_title(const Session& session) {
  if (session.title) {
    std::string t = title_from_text(*session.title);
    if (!t.empty()) return t;
  }
  const Turn* typed = first_typed_turn(session);
  return typed ? title_from_text(typed->content) : std::string();
}

}  // namespace quorvel
