// The pieces of the browsable archive that touch chat text: HTML escaping,
// Markdown rendered to HTML with nothing from the chat left live, the words
// the search knows, and the inverted index written as script files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvel::writers {

// Appends the text with & < > " ' as character references, so that it is
// safe in element content and in quoted attribute values alike.
void append_html_escaped(std::string& out, std::string_view text);
std::string html_escaped(std::string_view text);

// Appends the chat Markdown rendered as HTML (GitHub tables, fences, task
// lists, strikethrough). Raw HTML in the text shows as text. A link keeps
// its target only when it is http, https or mailto, or a fragment; any other
// target (javascript:, data:, file paths) and every image address the chat
// names lose their attribute, so nothing from the chat is loaded or run.
// Control characters are shown as pictures and bytes that are not UTF-8 as
// U+FFFD first.
void append_markdown_html(std::string& out, std::string_view markdown);

// Calls f with each word of the text as the search finds it: runs of ASCII
// letters, digits and "_" and of non-ASCII characters, ASCII letters lower-
// cased, at least two and at most kMaxWordBytes bytes; longer runs are no
// word (hashes, Base64). Text that is not UTF-8 gives no words.
inline constexpr size_t kMaxWordBytes = 48;
void for_each_word(std::string_view text, const std::function<void(std::string_view)>& f);

// 32-bit FNV-1a of the bytes; the archive's script computes the same over a
// word's UTF-8 bytes to find its shard.
std::uint32_t fnv1a(std::string_view bytes);

// Words to the sessions (numbered in the order added) whose text holds them.
// Postings are kept as Base-128 gaps, a byte or two per session and word.
class SearchIndex {
 public:
  // Adds the words of one more session's text; sessions are numbered from 0
  // in the order begin_session is called.
  void begin_session();
  void add_text(std::string_view text);

  size_t words() const { return postings_.size(); }
  size_t sessions() const { return sessions_; }

  // How many shard files write() makes: a power of two that keeps about
  // kWordsPerShard words in each.
  size_t shard_count() const;

  // The sessions of a word, ascending; empty when it is unknown.
  std::vector<std::uint32_t> sessions_of(std::string_view word) const;

  // Writes "<dir>/<n>.js" for every shard n, each one call
  // qv.shard(n, {"word": [first session, gap, gap, ...], ...}); returns the
  // files written. Calls write_file(path, bytes) for each.
  using FileSink = std::function<void(const std::filesystem::path&, std::string_view)>;
  void write(const std::filesystem::path& dir, const FileSink& write_file) const;

 private:
  static constexpr size_t kWordsPerShard = 4096;
  struct Posting {
    std::uint32_t last = 0;
    std::string gaps;  // Base-128, low groups first, high bit = more
  };
  std::unordered_map<std::string, Posting> postings_;
  size_t sessions_ = 0;
};

}  // namespace quorvel::writers
