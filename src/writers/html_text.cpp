#include "writers/html_text.h"

#include <md4c-html.h>
#include <md4c.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>

#include "model/json.h"
#include "model/text.h"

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
void neutralise_addresses(std::string& html, size_t from) {
  struct Attr {
    std::string_view needle, inert;
    bool ever_kept;
  };
  static constexpr Attr kAttrs[] = {{" href=\"", " data-x-href=\"", true}, {" src=\"", " data-x-src=\"", false}};
  for (const Attr& a : kAttrs) {
    for (size_t at = html.find(a.needle, from); at != std::string::npos; at = html.find(a.needle, at + 1)) {
      const size_t start = at + a.needle.size();
      const size_t end = html.find('"', start);
      if (end == std::string::npos) break;
      if (a.ever_kept && keeps_link(std::string_view(html).substr(start, end - start))) continue;
      html.replace(at, a.needle.size(), a.inert);
    }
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

void append_code_point(std::string& out, char32_t cp) {
  utf8proc_uint8_t bytes[4];
  const utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), bytes);
  out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
}

void append_varint(std::string& out, std::uint32_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

template <typename F>
void for_each_varint(std::string_view bytes, F&& f) {
  std::uint32_t v = 0;
  int shift = 0;
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    v |= static_cast<std::uint32_t>(b & 0x7F) << shift;
    if (b & 0x80) {
      shift += 7;
      continue;
    }
    f(v);
    v = 0;
    shift = 0;
  }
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

void for_each_word(std::string_view text, const std::function<void(std::string_view)>& f) {
  std::string word;
  bool too_long = false;
  auto finish = [&] {
    if (!too_long && word.size() >= 2) f(word);
    word.clear();
    too_long = false;
  };
  for (size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8(text, i);
    i += c.len;
    if (!c.valid() || !is_word_char(c.cp)) {
      finish();
      continue;
    }
    if (too_long) continue;
    if (c.cp < 0x80) {
      word.push_back(c.cp >= 'A' && c.cp <= 'Z' ? static_cast<char>(c.cp - 'A' + 'a') : static_cast<char>(c.cp));
    } else {
      append_code_point(word, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c.cp))));
    }
    if (word.size() > kMaxWordBytes) too_long = true;
  }
  finish();
}

std::uint32_t fnv1a(std::string_view bytes) {
  std::uint32_t h = 2166136261u;
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

void SearchIndex::begin_session() { ++sessions_; }

void SearchIndex::add_text(std::string_view text) {
  if (sessions_ == 0) return;
  const auto current = static_cast<std::uint32_t>(sessions_ - 1);
  for_each_word(text, [&](std::string_view word) {
    auto [it, added] = postings_.try_emplace(std::string(word));
    Posting& p = it->second;
    if (added) {
      append_varint(p.gaps, current);
    } else if (p.last != current) {
      append_varint(p.gaps, current - p.last);
    }
    p.last = current;
  });
}

size_t SearchIndex::shard_count() const {
  size_t n = 1;
  while (n * kWordsPerShard < postings_.size() && n < 4096) n *= 2;
  return n;
}

std::vector<std::uint32_t> SearchIndex::sessions_of(std::string_view word) const {
  std::vector<std::uint32_t> out;
  auto it = postings_.find(std::string(word));
  if (it == postings_.end()) return out;
  std::uint32_t at = 0;
  for_each_varint(it->second.gaps, [&](std::uint32_t v) {
    at = out.empty() ? v : at + v;
    out.push_back(at);
  });
  return out;
}

void SearchIndex::write(const std::filesystem::path& dir, const FileSink& write_file) const {
  const size_t shards = shard_count();
  // Words grouped by shard, so that each file is made once; the grouping
  // holds pointers, not copies.
  std::vector<std::vector<const std::pair<const std::string, Posting>*>> by_shard(shards);
  for (const auto& entry : postings_) by_shard[fnv1a(entry.first) & (shards - 1)].push_back(&entry);
  // A fixed order of words, so that the same history gives the same files.
  for (auto& words : by_shard) {
    std::sort(words.begin(), words.end(), [](const auto* a, const auto* b) {
      const std::uint32_t ha = fnv1a(a->first) & 255;
      const std::uint32_t hb = fnv1a(b->first) & 255;
      return ha != hb ? ha < hb : a->first < b->first;
    });
  }
  std::string js;
  for (size_t n = 0; n < shards; ++n) {
    js.clear();
    js.append("qv.shard(").append(std::to_string(n)).append(", {");
    bool first_word = true;
    for (const auto* entry : by_shard[n]) {
      if (!first_word) js.push_back(',');
      first_word = false;
      json::append_quoted(js, entry->first);
      js.push_back(':');
      js.push_back('[');
      bool first = true;
      for_each_varint(entry->second.gaps, [&](std::uint32_t v) {
        if (!first) js.push_back(',');
        first = false;
        js.append(std::to_string(v));
      });
      js.push_back(']');
    }
    js.append("});\n");
    write_file(dir / (std::to_string(n) + ".js"), js);
  }
}

}  // namespace quorvel::writers
