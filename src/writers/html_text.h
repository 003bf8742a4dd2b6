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

// Calls f with each word of the text as the search finds it: runs of ASCII
// letters, digits and "_" and of non-ASCII characters, ASCII letters lower-
// cased, at least two and at most kMaxWordBytes bytes; longer runs are no
// word (hashes, Base64). Text that is not UTF-8 gives no words.
inline constexpr size_t kMaxWordBytes = 48;
void for_each_word(std::string_view text, const std::function<void(std::string_view)>& f);

// 32-bit FNV-1a of the bytes; the archive's script computes the same over a
// word's UTF-8 bytes to find its shard.
std::uint32_t fnv1a(std::string_view bytes);

// Words to the sessions (numbered in the order added) whose text holds them,
// built as the sessions go by. Each session's distinct words go as records
// (word, session) into one of kBuckets buckets by their hash; once the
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

  // How many shard files write() makes: a power of two that keeps at most
  // about words_per_shard words and kPostingsPerShard postings (a session
  // of a word) in each, and no more than kMaxShards. A query loads one shard
  // per word, so a shard stays small however long the history.
  size_t shard_count();

  // The sessions of a word, ascending; empty when it is unknown.
  std::vector<std::uint32_t> sessions_of(std::string_view word);

  // Writes "<dir>/<n>.js" for every shard n, each one call
  // qv.shard(n, ["word", [first session, gap, gap, ...], ...]), its words in
  // the order of their hash's bucket, then of their bytes; returns the files
  // in shard order. A list, not an object: "__proto__" is a word like any.
  std::vector<std::filesystem::path> write(const std::filesystem::path& dir);

 private:
  static constexpr size_t kMaxShards = 4096;
  static constexpr size_t kPostingsPerShard = size_t{64} << 10;
  static constexpr size_t kBuckets = 256;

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
  size_t postings_ = 0;
};

}  // namespace quorvel::writers
