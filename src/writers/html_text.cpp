#include "writers/html_text.h"

#include <fcntl.h>
#include <md4c-html.h>
#include <md4c.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "model/json.h"
#include "model/text.h"
#include "writers/output_file.h"

namespace quorvel::writers {

namespace {

constexpr std::array<std::string_view, 256> escape_table() {
  std::array<std::string_view, 256> t{};
  t['&'] = "&amp;";
  t['<'] = "&lt;";
  t['>'] = "&gt;";
  t['"'] = "&quot;";
  t['\''] = "&#39;";
  return t;
}
constexpr auto kEscapes = escape_table();

// Link targets a chat may keep: they leave the archive for the web or a mail
// program, never run in it and never name a local file.
constexpr std::string_view kKeptSchemes[] = {"http:", "https:", "mailto:"};

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The attribute value as the browser reads it is the renderer's text with
// "&amp;" undone; any other reference (the renderer writes none itself) could
// spell a scheme and is refused outright.
bool keeps_link(std::string_view value) {
  if (value.starts_with('#')) return value.find('&') == std::string_view::npos;
  for (std::string_view scheme : kKeptSchemes) {
    if (!starts_with_ascii_ci(value, scheme)) continue;
    for (size_t at = value.find('&'); at != std::string_view::npos; at = value.find('&', at + 1)) {
      if (value.substr(at, 5) != "&amp;") return false;
    }
    return true;
  }
  return false;
}

// The renderer writes every attribute as name="value" with the value
// escaped, and with raw HTML off every tag is its own: so each href="…" and
// src="…" in its output is an address from the chat. A refused address loses
// its attribute name (data-x-href keeps it readable in the source and inert).
//
// The renderer escapes every quote of the text, so the raw quotes of its
// output open and close attribute values, in pairs. Walking them pair by
// pair, text that merely reads like an attribute (a title ending in
// " href=") is never taken for one, and no real attribute after it is
// skipped.
void neutralise_addresses(std::string& html, size_t from) {
  struct Attr {
    std::string_view name, inert;
    bool ever_kept;
  };
  static constexpr Attr kAttrs[] = {{" href", " data-x-href", true}, {" src", " data-x-src", false}};
  for (size_t open = html.find('"', from); open != std::string::npos; open = html.find('"', open + 1)) {
    size_t close = html.find('"', open + 1);
    if (close == std::string::npos) return;
    // What precedes the opening quote: "… name=".
    const std::string_view before = std::string_view(html).substr(from, open - from);
    const Attr* attr = nullptr;
    if (before.ends_with('=')) {
      for (const Attr& a : kAttrs) {
        if (before.substr(0, before.size() - 1).ends_with(a.name)) attr = &a;
      }
    }
    if (attr != nullptr &&
        !(attr->ever_kept && keeps_link(std::string_view(html).substr(open + 1, close - open - 1)))) {
      html.replace(open - 1 - attr->name.size(), attr->name.size(), attr->inert);
      close += attr->inert.size() - attr->name.size();
    }
    open = close;
  }
}

void append_output(const MD_CHAR* text, MD_SIZE size, void* out) { static_cast<std::string*>(out)->append(text, size); }

bool is_word_char(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '_';
  }
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

void append_varint(std::string& out, std::uint32_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

}  // namespace

void append_html_escaped(std::string& out, std::string_view text) {
  size_t plain = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const std::string_view rep = kEscapes[static_cast<unsigned char>(text[i])];
    if (rep.empty()) continue;
    out.append(text.substr(plain, i - plain));
    out.append(rep);
    plain = i + 1;
  }
  out.append(text.substr(plain));
}

std::string html_escaped(std::string_view text) {
  std::string out;
  append_html_escaped(out, text);
  return out;
}

void append_markdown_html(std::string& out, std::string_view markdown) {
  const std::string clean = visible_controls(markdown);
  const size_t from = out.size();
  constexpr unsigned kParser = MD_DIALECT_GITHUB | MD_FLAG_NOHTML;
  if (md_html(clean.data(), static_cast<MD_SIZE>(std::min<size_t>(clean.size(), UINT32_MAX)), append_output, &out,
              kParser, 0) != 0) {
    // The renderer gives up only when it runs out of memory; the text as it
    // stands is still worth showing.
    out.resize(from);
    out.append("<pre>");
    append_html_escaped(out, clean);
    out.append("</pre>");
    return;
  }
  neutralise_addresses(out, from);
}

namespace {

// ASCII bytes that belong to a word, in lower case; 0 for the others.
constexpr std::array<char, 128> ascii_word_bytes() {
  std::array<char, 128> t{};
  for (int c = 0; c < 128; ++c) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') t[static_cast<size_t>(c)] = static_cast<char>(c);
    if (c >= 'A' && c <= 'Z') t[static_cast<size_t>(c)] = static_cast<char>(c - 'A' + 'a');
  }
  return t;
}
constexpr auto kAsciiWord = ascii_word_bytes();

// for_each_word with the callback inlined: the archive's index calls it
// for every word of the history. ASCII, most of any text, is looked up in
// a table instead of decoded.
template <typename F>
void scan_words(std::string_view text, F&& f) {
  std::string word;
  bool too_long = false;
  auto finish = [&] {
    if (!too_long && word.size() >= 2) f(std::string_view(word));
    word.clear();
    too_long = false;
  };
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      const char lower = kAsciiWord[b];
      if (lower == 0) {
        finish();
      } else if (!too_long) {
        word.push_back(lower);
        if (word.size() > kMaxWordBytes) too_long = true;
      }
      continue;
    }
    const Utf8Char c = decode_utf8(text, i);
    i += c.len;
    if (!c.valid() || !is_word_char(c.cp)) {
      finish();
      continue;
    }
    if (too_long) continue;
    append_code_point(word, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c.cp))));
    if (word.size() > kMaxWordBytes) too_long = true;
  }
  finish();
}

}  // namespace

void for_each_word(std::string_view text, const std::function<void(std::string_view)>& f) { scan_words(text, f); }

std::uint32_t fnv1a(std::string_view bytes) {
  std::uint32_t h = 2166136261u;
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

SearchIndex::SearchIndex(std::filesystem::path spill, size_t memory_limit, size_t words_per_shard)
    : spill_path_(std::move(spill)),
      memory_limit_(memory_limit),
      words_per_shard_(std::max<size_t>(1, words_per_shard)),
      buckets_(kBuckets) {}

SearchIndex::~SearchIndex() {
  if (spill_fd_ >= 0) ::close(spill_fd_);
  spill_file_.discard();
}

void SearchIndex::begin_session() {
  settle();
  ++sessions_;
}

namespace {

// The table slot a word's hash starts from: the top bits of a multiplied
// hash, since FNV-1a's low bits also choose the word's bucket.
std::size_t first_slot(std::uint32_t hash, std::size_t slots) {
  return static_cast<std::size_t>((hash * 0x9E3779B1u) >> 8) & (slots - 1);
}

}  // namespace

void SearchIndex::WordSet::insert(std::string_view word, std::uint32_t hash) {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = first_slot(hash, slots_.size());; i = (i + 1) & mask) {
    const std::uint32_t at = slots_[i];
    if (at == 0) {
      words_.push_back({static_cast<std::uint32_t>(bytes_.size()), static_cast<std::uint32_t>(i), hash,
                        static_cast<std::uint8_t>(word.size())});
      bytes_.append(word);
      slots_[i] = static_cast<std::uint32_t>(words_.size());
      // At most half full, so that a miss ends soon.
      if (words_.size() * 2 > slots_.size()) grow();
      return;
    }
    const Word& w = words_[at - 1];
    if (w.hash == hash && text(w) == word) return;
  }
}

void SearchIndex::WordSet::grow() {
  std::vector<std::uint32_t> bigger(slots_.size() * 2);
  const std::size_t mask = bigger.size() - 1;
  for (std::size_t k = 0; k < words_.size(); ++k) {
    std::size_t i = first_slot(words_[k].hash, bigger.size());
    while (bigger[i] != 0) i = (i + 1) & mask;
    bigger[i] = static_cast<std::uint32_t>(k + 1);
    words_[k].slot = static_cast<std::uint32_t>(i);
  }
  slots_ = std::move(bigger);
}

void SearchIndex::WordSet::clear() {
  for (const Word& w : words_) slots_[w.slot] = 0;
  words_.clear();
  bytes_.clear();
}

void SearchIndex::add_text(std::string_view text) {
  if (sessions_ == 0) return;
  scan_words(text, [&](std::string_view word) { current_.insert(word, fnv1a(word)); });
}

void SearchIndex::settle() {
  if (current_.empty()) return;
  words_.reset();
  const auto session = static_cast<std::uint32_t>(sessions_ - 1);
  for (const WordSet::Word& w : current_.words()) {
    const std::string_view word = current_.text(w);
    Bucket& b = buckets_[w.hash % kBuckets];
    const size_t before = b.records.size();
    append_varint(b.records, session - b.last);
    append_varint(b.records, static_cast<std::uint32_t>(word.size()));
    b.records.append(word);
    b.last = session;
    buffered_ += b.records.size() - before;
  }
  current_.clear();
  if (!spill_path_.empty() && buffered_ >= memory_limit_) spill();
}

void SearchIndex::spill() {
  if (spill_fd_ < 0) {
    if (int err = spill_file_.open(spill_path_)) throw WriteError(err, spill_path_);
    spill_fd_ = ::open(spill_file_.temp_path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (spill_fd_ < 0) throw WriteError(errno, spill_file_.temp_path());
  }
  for (Bucket& b : buckets_) {
    if (b.records.empty()) continue;
    if (int err = spill_file_.write(b.records)) throw WriteError(err, spill_file_.temp_path());
    b.spilled.push_back({spill_size_, b.records.size()});
    spill_size_ += b.records.size();
    b.records.clear();
  }
  buffered_ = 0;
}

void SearchIndex::load(size_t bucket, std::string& out) const {
  const Bucket& b = buckets_[bucket];
  out.clear();
  for (const Segment& seg : b.spilled) {
    const size_t at = out.size();
    out.resize(at + seg.size);
    size_t done = 0;
    while (done < seg.size) {
      const ssize_t n =
          ::pread(spill_fd_, out.data() + at + done, seg.size - done, static_cast<off_t>(seg.offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw WriteError(n < 0 ? errno : EIO, spill_file_.temp_path());
      done += static_cast<size_t>(n);
    }
  }
  out.append(b.records);
}

namespace {

struct Record {
  std::string_view word;
  std::uint32_t session;
};

// The records of a bucket, grouped by word (in byte order) with each word's
// sessions ascending: they were added in session order.
void parse_records(std::string_view bytes, std::vector<Record>& out) {
  out.clear();
  std::uint32_t session = 0;
  size_t at = 0;
  auto next = [&] {
    std::uint32_t v = 0;
    for (int shift = 0; at < bytes.size(); shift += 7) {
      const auto b = static_cast<unsigned char>(bytes[at++]);
      v |= static_cast<std::uint32_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) break;
    }
    return v;
  };
  while (at < bytes.size()) {
    session += next();
    const std::uint32_t len = next();
    out.push_back({bytes.substr(at, len), session});
    at += len;
  }
  std::stable_sort(out.begin(), out.end(), [](const Record& a, const Record& b) { return a.word < b.word; });
}

}  // namespace

size_t SearchIndex::words() {
  settle();
  if (words_) return *words_;
  size_t n = 0;
  postings_ = 0;
  std::string bytes;
  std::vector<Record> records;
  for (size_t b = 0; b < kBuckets; ++b) {
    load(b, bytes);
    parse_records(bytes, records);
    for (size_t i = 0; i < records.size(); ++i) n += i == 0 || records[i].word != records[i - 1].word;
    postings_ += records.size();
  }
  words_ = n;
  return n;
}

size_t SearchIndex::shard_count() {
  const size_t w = words();
  size_t n = 1;
  while ((n * words_per_shard_ < w || n * kPostingsPerShard < postings_) && n < kMaxShards) n *= 2;
  return n;
}

std::vector<std::uint32_t> SearchIndex::sessions_of(std::string_view word) {
  settle();
  std::string bytes;
  load(fnv1a(word) % kBuckets, bytes);
  std::vector<Record> records;
  parse_records(bytes, records);
  std::vector<std::uint32_t> out;
  for (const Record& r : records) {
    if (r.word == word) out.push_back(r.session);
  }
  return out;
}

std::vector<std::filesystem::path> SearchIndex::write(const std::filesystem::path& dir) {
  const size_t shards = shard_count();
  // A shard takes the buckets its number selects when there are more
  // buckets than shards; otherwise a bucket is shared by several shards,
  // written one after another from one reading of it.
  const size_t groups = std::min(shards, kBuckets);
  std::vector<std::filesystem::path> paths(shards);
  for (size_t n = 0; n < shards; ++n) paths[n] = dir / (std::to_string(n) + ".js");
  std::string bytes;
  std::vector<Record> records;
  std::vector<const Record*> shard_records;
  for (size_t g = 0; g < groups; ++g) {
    // The group's shard files are open together, each written out as it
    // grows.
    std::vector<std::unique_ptr<OutputFile>> files;
    std::vector<bool> first_word;
    for (size_t n = g; n < shards; n += groups) {
      files.push_back(std::make_unique<OutputFile>(paths[n], OutputFile::Lines::Binary));
      files.back()->write("qv.shard(" + std::to_string(n) + ", {");
      first_word.push_back(true);
    }
    for (size_t b = g; b < kBuckets; b += groups) {
      load(b, bytes);
      parse_records(bytes, records);
      std::string_view word;
      OutputFile* out = nullptr;
      for (size_t i = 0; i < records.size(); ++i) {
        const Record& r = records[i];
        if (i == 0 || r.word != word) {
          if (out) {
            out->write("]");
            out->flush_if_full();
          }
          word = r.word;
          const size_t k = (fnv1a(word) & (shards - 1)) / groups;
          out = files[k].get();
          std::string& js = out->buffer();
          if (!first_word[k]) js.push_back(',');
          first_word[k] = false;
          json::append_quoted(js, word);
          js.append(":[");
          js.append(std::to_string(r.session));
        } else {
          std::string& js = out->buffer();
          js.push_back(',');
          js.append(std::to_string(r.session - records[i - 1].session));
        }
      }
      if (out) out->write("]");
    }
    for (auto& f : files) {
      f->write("});\n");
      f->commit();
    }
  }
  return paths;
}

}  // namespace quorvel::writers
