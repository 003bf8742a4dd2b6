// The pieces of the browsable archive that touch chat text: HTML escaping,
// Markdown rendered to HTML with nothing from the chat left live, the words
// the search knows, and the inverted index written as script files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/staged_file.h"

namespace quorvel::writers {

// Appends the text with & < > " ' as character references, so that it is
// safe in element content and in quoted attribute values alike.
void append_html_escaped(std::string& out, std::string_view text);
std::string html_escaped(std::string_view text);

// Appends the chat Markdown rendered as HTML (GitHub tables, fences, task
// lists, strikethrough), the bytes md4c's HTML renderer writes. Raw HTML in
// the text shows as text. A link keeps its target only when the target, as
// the parser read it (references decoded), is http, https or mailto, or a
// fragment; any other target (javascript:, data:, file paths) and every
// image address the chat names go under an inert attribute (data-x-href,
// data-x-src), so nothing from the chat is loaded or run. Control
// characters are shown as pictures and bytes that are not UTF-8 as U+FFFD
// first.
void append_markdown_html(std::string& out, std::string_view markdown);

// Appends the text as the person typed it, for an element whose style keeps
// line breaks: nothing is read as Markdown; web addresses (http and https
// only) become links, without the punctuation that ends a sentence around
// them. Control characters are shown as pictures and bytes that are not
// UTF-8 as U+FFFD first. Here and in append_markdown_html, each picture
// (U+2400 to U+2426) is marked: <span class="ctl" data-abbr="ESC"
// title="escape">␛</span>, which the style sheet draws as a small box.
void append_typed_html(std::string& out, std::string_view text);

// Calls f with each word of the text as the search finds it: runs of ASCII
// letters, digits and "_" and of other letters, lower-cased, at least two
// and at most kMaxWordBytes bytes; longer runs are no word (hashes,
// Base64). A run of words joined by code bytes (+ # . / \ : - ~ @ $ % & =)
// is also given whole, as a code token (c++, std::vector, --flag, a path),
// without a sentence's last "." or ":", and cut to kMaxCodeBytes, so that
// what was typed first is found. Chinese, Japanese and Korean, written
// without spaces, give each pair of characters in a row and the row's last
// character, so that any part of a sentence is found. Bytes that are not
// UTF-8 end a word. The archive's script cuts a query by the same rules.
inline constexpr size_t kMaxWordBytes = 48;
inline constexpr size_t kMaxCodeBytes = 64;
void for_each_word(std::string_view text, const std::function<void(std::string_view)>& f);

// 32-bit FNV-1a of the bytes.
std::uint32_t fnv1a(std::string_view bytes);

// Words to the sessions (numbered in the order added) whose text holds them,
// built as the sessions go by. Each session's distinct words go as records
// (word, session) into one of kBuckets buckets by their first two bytes, so
// that the buckets, taken in order, hold the words in order; once the
// buckets hold more than the memory limit, they are appended to one
// temporary file beside the shards (a platform::StagedFile that is never
// committed, so that it goes when the index does and when the process ends),
// so memory stays flat whatever the length of the history. The shard files
// are made at the end from one bucket at a time.
class SearchIndex {
 public:
  static constexpr size_t kWordsPerShard = 4096;
  static constexpr size_t kMemoryLimit = size_t{16} << 20;

  // The temporary file is made for the spill path (an empty one keeps every
  // record in memory) once the records in memory pass memory_limit bytes.
  explicit SearchIndex(std::filesystem::path spill = {}, size_t memory_limit = kMemoryLimit,
                       size_t words_per_shard = kWordsPerShard);
  SearchIndex(const SearchIndex&) = delete;
  SearchIndex& operator=(const SearchIndex&) = delete;
  ~SearchIndex();

  // Adds the words of one more session's text; sessions are numbered from 0
  // in the order begin_session is called.
  void begin_session();
  void add_text(std::string_view text);

  // The number of distinct words (a pass over every record).
  size_t words();
  size_t sessions() const { return sessions_; }
  // True once records went to the temporary file.
  bool spilled() const { return spill_fd_ >= 0; }

  // The sessions of a word, ascending; empty when it is unknown.
  std::vector<std::uint32_t> sessions_of(std::string_view word);

  // Writes "<dir>/<n>.js" for shards n = 0, 1, ..., each one call
  // qv.shard(n, ["word", [first session, gap, gap, ...], ...]) of at most
  // about words_per_shard words and kPostingsPerShard postings (a session
  // of a word), the words of all shards in the order of their bytes;
  // returns the files in shard order. The words that start with a prefix
  // are then in one shard or a few that follow each other, which
  // shard_starts() tells, so a query loads little however long the history.
  // A list, not an object: "__proto__" is a word like any.
  std::vector<std::filesystem::path> write(const std::filesystem::path& dir);
  // The first word of each shard write() made.
  const std::vector<std::string>& shard_starts() const { return shard_starts_; }

 private:
  static constexpr size_t kPostingsPerShard = size_t{64} << 10;
  static constexpr size_t kBuckets = 4096;
  static size_t bucket_of(std::string_view word);

  struct Segment {
    std::uint64_t offset, size;
  };
  struct Bucket {
    std::string records;  // varint session gap, varint length, word bytes
    std::uint32_t last = 0;
    std::vector<Segment> spilled;  // its earlier records, in the file
  };

  // Moves the words of the session being added into the buckets.
  void settle();
  void spill();
  // The bucket's records, those in the file first.
  void load(size_t bucket, std::string& out) const;

  std::filesystem::path spill_path_;
  size_t memory_limit_;
  size_t words_per_shard_;
  platform::StagedFile spill_file_;
  int spill_fd_ = -1;  // reads the temporary file back
  std::uint64_t spill_size_ = 0;
  std::vector<Bucket> buckets_;
  size_t buffered_ = 0;
  // The distinct words of the session being added. Every word of the
  // history passes through here, so it is an open-addressing table over one
  // buffer of word bytes, emptied by clearing only the slots it used: no
  // allocation per word, and each word hashed once, with the hash that
  // also picks its bucket.
  class WordSet {
   public:
    struct Word {
      std::uint32_t offset;
      std::uint32_t slot;
      std::uint32_t hash;
      std::uint8_t size;
    };
    void insert(std::string_view word, std::uint32_t hash);
    void clear();
    bool empty() const { return words_.empty(); }
    const std::vector<Word>& words() const { return words_; }
    std::string_view text(const Word& w) const { return std::string_view(bytes_).substr(w.offset, w.size); }

   private:
    void grow();
    std::string bytes_;
    std::vector<Word> words_;
    std::vector<std::uint32_t> slots_ = std::vector<std::uint32_t>(1024);  // 0: free; else index in words_ + 1
  };
  WordSet current_;
  size_t sessions_ = 0;
  std::optional<size_t> words_;  // counted once all sessions are in
  std::vector<std::string> shard_starts_;
};

}  // namespace quorvel::writers
