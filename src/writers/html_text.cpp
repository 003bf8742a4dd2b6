#include "writers/html_text.h"

#include <fcntl.h>
#include <md4c-html.h>
#include <md4c.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <memory>
#include <unordered_map>
#include <utility>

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

// The address as the parser read it, references decoded. Writing it changes
// no letter, digit, ":" or "#", so the browser reads the same start.
bool keeps_link(std::string_view address) {
  if (address.starts_with('#')) return true;
  for (std::string_view scheme : kKeptSchemes) {
    if (starts_with_ascii_ci(address, scheme)) return true;
  }
  return false;
}

// The archive's Markdown HTML is byte for byte what md4c's own renderer
// writes (earlier archives and their golden files were made with it), so
// its escaping rules are kept here: text and most attributes escape " & < >
// but not "'", and addresses keep letters, digits and a few punctuation
// marks, "&" becomes "&amp;" and every other byte its percent form.
constexpr std::array<std::string_view, 256> markdown_text_escapes() {
  std::array<std::string_view, 256> t{};
  t['&'] = "&amp;";
  t['<'] = "&lt;";
  t['>'] = "&gt;";
  t['"'] = "&quot;";
  return t;
}
constexpr auto kTextEscapes = markdown_text_escapes();

constexpr std::array<bool, 256> address_plain_bytes() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[static_cast<size_t>(c)] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  for (char c : std::string_view("-_.+!*(),%#@?=;:/$")) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr auto kAddressPlain = address_plain_bytes();

constexpr std::string_view kReplacement = "\xef\xbf\xbd";

enum class Escape { Text, Address };

void append_escaped(std::string& out, std::string_view text, Escape how) {
  size_t plain = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::string_view rep;
    char percent[3];
    if (how == Escape::Text) {
      rep = kTextEscapes[b];
      if (rep.empty()) continue;
    } else {
      if (kAddressPlain[b]) continue;
      if (b == '&') {
        rep = "&amp;";
      } else {
        constexpr std::string_view kHex = "0123456789ABCDEF";
        percent[0] = '%';
        percent[1] = kHex[b >> 4];
        percent[2] = kHex[b & 0xF];
        rep = std::string_view(percent, 3);
      }
    }
    out.append(text.substr(plain, i - plain));
    out.append(rep);
    plain = i + 1;
  }
  out.append(text.substr(plain));
}

// The Control Pictures block: pictures the writers put in place of control
// characters, which page fonts seldom draw. Each is shown as its short name
// in a small box (the style sheet draws data-abbr), its full name as the
// title, and the picture itself kept as the text, so that a copy keeps it.
struct ControlPicture {
  std::string_view abbr, name;
};
constexpr ControlPicture kControlPictures[] = {
    {"NUL", "null"},
    {"SOH", "start of heading"},
    {"STX", "start of text"},
    {"ETX", "end of text"},
    {"EOT", "end of transmission"},
    {"ENQ", "enquiry"},
    {"ACK", "acknowledge"},
    {"BEL", "bell"},
    {"BS", "backspace"},
    {"HT", "horizontal tab"},
    {"LF", "line feed"},
    {"VT", "vertical tab"},
    {"FF", "form feed"},
    {"CR", "carriage return"},
    {"SO", "shift out"},
    {"SI", "shift in"},
    {"DLE", "data link escape"},
    {"DC1", "device control one"},
    {"DC2", "device control two"},
    {"DC3", "device control three"},
    {"DC4", "device control four"},
    {"NAK", "negative acknowledge"},
    {"SYN", "synchronous idle"},
    {"ETB", "end of transmission block"},
    {"CAN", "cancel"},
    {"EM", "end of medium"},
    {"SUB", "substitute"},
    {"ESC", "escape"},
    {"FS", "file separator"},
    {"GS", "group separator"},
    {"RS", "record separator"},
    {"US", "unit separator"},
    {"SP", "space"},
    {"DEL", "delete"},
    {"BL", "blank"},
    {"SP", "open box"},
    {"NL", "new line"},
    {"DEL", "delete"},
    {"SUB", "substitute"},
};

// The UTF-8 of U+2400 to U+2426 is E2 90 80 to E2 90 A6.
const ControlPicture* control_picture_at(std::string_view text, size_t i) {
  if (i + 2 >= text.size() || text[i] != '\xe2' || text[i + 1] != '\x90') return nullptr;
  const auto last = static_cast<unsigned char>(text[i + 2]);
  if (last < 0x80 || last >= 0x80 + std::size(kControlPictures)) return nullptr;
  return &kControlPictures[last - 0x80];
}

// Text for element content: escaped, and each control picture marked.
void append_marked(std::string& out, std::string_view text) {
  size_t plain = 0;
  for (size_t i = text.find('\xe2'); i != std::string_view::npos; i = text.find('\xe2', i + 1)) {
    const ControlPicture* picture = control_picture_at(text, i);
    if (!picture) continue;
    append_escaped(out, text.substr(plain, i - plain), Escape::Text);
    out.append("<span class=\"ctl\" data-abbr=\"").append(picture->abbr).append("\" title=\"");
    out.append(picture->name).append("\">").append(text.substr(i, 3)).append("</span>");
    plain = i + 3;
    i += 2;
  }
  append_escaped(out, text.substr(plain), Escape::Text);
}

// As md4c's renderer encodes a numeric reference: surrogates included,
// zero and values past U+10FFFF as U+FFFD.
void append_reference_code_point(std::string& out, unsigned cp) {
  if (cp == 0 || cp > 0x10FFFF) {
    out.append(kReplacement);
  } else if (cp <= 0x7F) {
    out.push_back(static_cast<char>(cp));
  } else if (cp <= 0x7FF) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp <= 0xFFFF) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void append_output(const MD_CHAR* text, MD_SIZE size, void* out) { static_cast<std::string*>(out)->append(text, size); }

// The text md4c's renderer escaped, given back.
std::string unescaped(std::string_view html) {
  static constexpr std::pair<std::string_view, char> kEscaped[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
  std::string out;
  for (size_t i = 0; i < html.size();) {
    const auto* e = std::find_if(std::begin(kEscaped), std::end(kEscaped),
                                 [&](const auto& pair) { return html.substr(i).starts_with(pair.first); });
    if (e == std::end(kEscaped)) {
      out.push_back(html[i++]);
    } else {
      out.push_back(e->second);
      i += e->first.size();
    }
  }
  return out;
}

// The characters of a named reference ("&rsquo;"), or the reference itself
// when it names none. md4c keeps its list of names inside its HTML
// renderer, so the renderer is asked, once per name and thread: it writes
// the reference alone as "<p>characters</p>\n", escaped.
std::string_view named_reference(std::string_view reference) {
  constexpr size_t kMostNames = 4096;  // names from the chat need not be real ones
  thread_local std::unordered_map<std::string, std::string> known;
  std::string name(reference);
  if (auto it = known.find(name); it != known.end()) return it->second;
  std::string html;
  md_html(reference.data(), static_cast<MD_SIZE>(reference.size()), append_output, &html, 0, 0);
  constexpr std::string_view kOpen = "<p>", kClose = "</p>\n";
  std::string chars =
      html.starts_with(kOpen) && html.ends_with(kClose)
          ? unescaped(std::string_view(html).substr(kOpen.size(), html.size() - kOpen.size() - kClose.size()))
          : name;
  if (known.size() >= kMostNames) {
    thread_local std::string last;
    last = std::move(chars);
    return last;
  }
  return known.emplace(std::move(name), std::move(chars)).first->second;
}

// Appends what a reference stands for, as md4c's renderer decodes it.
void append_reference(std::string& out, std::string_view reference) {
  if (reference.size() > 3 && reference[1] == '#') {
    // The parser passes only well-formed references: "&#" digits ";" or
    // "&#x" hex digits ";", seven digits at most.
    unsigned cp = 0;
    const bool hex = reference[2] == 'x' || reference[2] == 'X';
    for (size_t i = hex ? 3 : 2; i + 1 < reference.size(); ++i) {
      const char c = reference[i];
      const unsigned digit = c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
      cp = cp * (hex ? 16 : 10) + digit;
    }
    append_reference_code_point(out, cp);
    return;
  }
  out.append(named_reference(reference));
}

// Writes the parser's events as HTML, byte for byte as md4c's own renderer
// would, with one difference decided on what the parser read rather than
// on the HTML written: a link target that may not stay live and every
// image address go under an inert attribute name (data-x-href, data-x-src),
// readable in the page's source and never followed or loaded.
class MarkdownWriter {
 public:
  explicit MarkdownWriter(std::string& out) : out_(out) {}

  static int enter_block(MD_BLOCKTYPE type, void* detail, void* self) {
    static_cast<MarkdownWriter*>(self)->open_block(type, detail);
    return 0;
  }
  static int leave_block(MD_BLOCKTYPE type, void* detail, void* self) {
    static_cast<MarkdownWriter*>(self)->close_block(type, detail);
    return 0;
  }
  static int enter_span(MD_SPANTYPE type, void* detail, void* self) {
    static_cast<MarkdownWriter*>(self)->open_span(type, detail);
    return 0;
  }
  static int leave_span(MD_SPANTYPE type, void* detail, void* self) {
    static_cast<MarkdownWriter*>(self)->close_span(type, detail);
    return 0;
  }
  static int text(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* self) {
    static_cast<MarkdownWriter*>(self)->write_text(type, std::string_view(text, size));
    return 0;
  }

 private:
  void open_block(MD_BLOCKTYPE type, void* detail) {
    static constexpr std::string_view kHeads[] = {"<h1>", "<h2>", "<h3>", "<h4>", "<h5>", "<h6>"};
    switch (type) {
      case MD_BLOCK_QUOTE:
        out_.append("<blockquote>\n");
        break;
      case MD_BLOCK_UL:
        out_.append("<ul>\n");
        break;
      case MD_BLOCK_OL: {
        const unsigned start = static_cast<const MD_BLOCK_OL_DETAIL*>(detail)->start;
        if (start == 1) {
          out_.append("<ol>\n");
        } else {
          out_.append("<ol start=\"");
          out_.append(std::to_string(start));
          out_.append("\">\n");
        }
        break;
      }
      case MD_BLOCK_LI: {
        const auto* li = static_cast<const MD_BLOCK_LI_DETAIL*>(detail);
        if (li->is_task == 0) {
          out_.append("<li>");
          break;
        }
        out_.append("<li class=\"task-list-item\"><input type=\"checkbox\" class=\"task-list-item-checkbox\" disabled");
        if (li->task_mark == 'x' || li->task_mark == 'X') out_.append(" checked");
        out_.append(">");
        break;
      }
      case MD_BLOCK_HR:
        out_.append("<hr>\n");
        break;
      case MD_BLOCK_H:
        out_.append(kHeads[static_cast<const MD_BLOCK_H_DETAIL*>(detail)->level - 1]);
        break;
      case MD_BLOCK_CODE: {
        const MD_ATTRIBUTE& lang = static_cast<const MD_BLOCK_CODE_DETAIL*>(detail)->lang;
        out_.append("<pre><code");
        if (lang.text != nullptr) {
          out_.append(" class=\"language-");
          append_attribute(lang, Escape::Text);
          out_.append("\"");
        }
        out_.append(">");
        break;
      }
      case MD_BLOCK_P:
        out_.append("<p>");
        break;
      case MD_BLOCK_TABLE:
        out_.append("<table>\n");
        break;
      case MD_BLOCK_THEAD:
        out_.append("<thead>\n");
        break;
      case MD_BLOCK_TBODY:
        out_.append("<tbody>\n");
        break;
      case MD_BLOCK_TR:
        out_.append("<tr>\n");
        break;
      case MD_BLOCK_TH:
      case MD_BLOCK_TD: {
        static constexpr std::string_view kAlign[] = {">", " align=\"left\">", " align=\"center\">",
                                                      " align=\"right\">"};
        out_.append(type == MD_BLOCK_TH ? "<th" : "<td");
        out_.append(kAlign[static_cast<const MD_BLOCK_TD_DETAIL*>(detail)->align]);
        break;
      }
      case MD_BLOCK_DOC:
      case MD_BLOCK_HTML:
        break;
    }
  }

  void close_block(MD_BLOCKTYPE type, void* detail) {
    static constexpr std::string_view kHeads[] = {"</h1>\n", "</h2>\n", "</h3>\n", "</h4>\n", "</h5>\n", "</h6>\n"};
    switch (type) {
      case MD_BLOCK_QUOTE:
        out_.append("</blockquote>\n");
        break;
      case MD_BLOCK_UL:
        out_.append("</ul>\n");
        break;
      case MD_BLOCK_OL:
        out_.append("</ol>\n");
        break;
      case MD_BLOCK_LI:
        out_.append("</li>\n");
        break;
      case MD_BLOCK_H:
        out_.append(kHeads[static_cast<const MD_BLOCK_H_DETAIL*>(detail)->level - 1]);
        break;
      case MD_BLOCK_CODE:
        out_.append("</code></pre>\n");
        break;
      case MD_BLOCK_P:
        out_.append("</p>\n");
        break;
      case MD_BLOCK_TABLE:
        out_.append("</table>\n");
        break;
      case MD_BLOCK_THEAD:
        out_.append("</thead>\n");
        break;
      case MD_BLOCK_TBODY:
        out_.append("</tbody>\n");
        break;
      case MD_BLOCK_TR:
        out_.append("</tr>\n");
        break;
      case MD_BLOCK_TH:
        out_.append("</th>\n");
        break;
      case MD_BLOCK_TD:
        out_.append("</td>\n");
        break;
      case MD_BLOCK_DOC:
      case MD_BLOCK_HTML:
      case MD_BLOCK_HR:
        break;
    }
  }

  // An image's description is its alt text: spans inside it are written as
  // their text only. As md4c's renderer has it, the first image to end
  // inside the description ends the tag, with that image's title; what
  // follows is written as usual.
  void open_span(MD_SPANTYPE type, void* detail) {
    if (in_image_) return;
    switch (type) {
      case MD_SPAN_EM:
        out_.append("<em>");
        break;
      case MD_SPAN_STRONG:
        out_.append("<strong>");
        break;
      case MD_SPAN_U:
        out_.append("<u>");
        break;
      case MD_SPAN_CODE:
        out_.append("<code>");
        break;
      case MD_SPAN_DEL:
        out_.append("<del>");
        break;
      case MD_SPAN_A: {
        const auto* a = static_cast<const MD_SPAN_A_DETAIL*>(detail);
        out_.append(keeps_link(decoded(a->href)) ? "<a href=\"" : "<a data-x-href=\"");
        append_attribute(a->href, Escape::Address);
        if (a->title.text != nullptr) {
          out_.append("\" title=\"");
          append_attribute(a->title, Escape::Text);
        }
        out_.append("\">");
        break;
      }
      case MD_SPAN_IMG:
        out_.append("<img data-x-src=\"");
        append_attribute(static_cast<const MD_SPAN_IMG_DETAIL*>(detail)->src, Escape::Address);
        out_.append("\" alt=\"");
        in_image_ = true;
        break;
      // Not in the dialect the archive asks for.
      case MD_SPAN_LATEXMATH:
      case MD_SPAN_LATEXMATH_DISPLAY:
      case MD_SPAN_WIKILINK:
        break;
    }
  }

  void close_span(MD_SPANTYPE type, void* detail) {
    if (in_image_) {
      if (type != MD_SPAN_IMG) return;
      const MD_ATTRIBUTE& title = static_cast<const MD_SPAN_IMG_DETAIL*>(detail)->title;
      if (title.text != nullptr) {
        out_.append("\" title=\"");
        append_attribute(title, Escape::Text);
      }
      out_.append("\">");
      in_image_ = false;
      return;
    }
    switch (type) {
      case MD_SPAN_EM:
        out_.append("</em>");
        break;
      case MD_SPAN_STRONG:
        out_.append("</strong>");
        break;
      case MD_SPAN_U:
        out_.append("</u>");
        break;
      case MD_SPAN_CODE:
        out_.append("</code>");
        break;
      case MD_SPAN_DEL:
        out_.append("</del>");
        break;
      case MD_SPAN_A:
        out_.append("</a>");
        break;
      case MD_SPAN_IMG:
      case MD_SPAN_LATEXMATH:
      case MD_SPAN_LATEXMATH_DISPLAY:
      case MD_SPAN_WIKILINK:
        break;
    }
  }

  void write_text(MD_TEXTTYPE type, std::string_view text) {
    switch (type) {
      case MD_TEXT_NULLCHAR:
        out_.append(kReplacement);
        break;
      case MD_TEXT_BR:
        out_.append(in_image_ ? " " : "<br>\n");
        break;
      case MD_TEXT_SOFTBR:
        out_.append(in_image_ ? " " : "\n");
        break;
      case MD_TEXT_ENTITY:
        append_reference_escaped(text, Escape::Text);
        break;
      // Raw HTML is off, and were it on, it would still be shown as text.
      case MD_TEXT_HTML:
      default:
        // Image descriptions become an attribute, where no mark may go.
        if (in_image_) {
          append_escaped(out_, text, Escape::Text);
        } else {
          append_marked(out_, text);
        }
        break;
    }
  }

  void append_reference_escaped(std::string_view reference, Escape how) {
    scratch_.clear();
    append_reference(scratch_, reference);
    append_escaped(out_, scratch_, how);
  }

  // An attribute is pieces of text, references and U+0000 (written as
  // U+FFFD and never escaped).
  template <typename F>
  static void for_each_piece(const MD_ATTRIBUTE& attr, F&& f) {
    for (size_t i = 0; attr.substr_offsets[i] < attr.size; ++i) {
      const MD_OFFSET at = attr.substr_offsets[i];
      f(attr.substr_types[i], std::string_view(attr.text + at, attr.substr_offsets[i + 1] - at));
    }
  }

  void append_attribute(const MD_ATTRIBUTE& attr, Escape how) {
    for_each_piece(attr, [&](MD_TEXTTYPE type, std::string_view piece) {
      if (type == MD_TEXT_NULLCHAR) {
        out_.append(kReplacement);
      } else if (type == MD_TEXT_ENTITY) {
        append_reference_escaped(piece, how);
      } else {
        append_escaped(out_, piece, how);
      }
    });
  }

  const std::string& decoded(const MD_ATTRIBUTE& attr) {
    address_.clear();
    for_each_piece(attr, [&](MD_TEXTTYPE type, std::string_view piece) {
      if (type == MD_TEXT_NULLCHAR) {
        address_.append(kReplacement);
      } else if (type == MD_TEXT_ENTITY) {
        append_reference(address_, piece);
      } else {
        address_.append(piece);
      }
    });
    return address_;
  }

  std::string& out_;
  bool in_image_ = false;
  std::string scratch_;
  std::string address_;
};

// Letters, numbers and the underscore, as is_word_char has them, and also
// combining marks (Mn, Mc): a word the search finds is not split at an
// accent written as a mark of its own.
bool is_word_or_mark_char(char32_t cp) {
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
  static constexpr MD_PARSER kParser = {0,
                                        MD_DIALECT_GITHUB | MD_FLAG_NOHTML,
                                        MarkdownWriter::enter_block,
                                        MarkdownWriter::leave_block,
                                        MarkdownWriter::enter_span,
                                        MarkdownWriter::leave_span,
                                        MarkdownWriter::text,
                                        nullptr,
                                        nullptr};
  MarkdownWriter writer(out);
  if (md_parse(clean.data(), static_cast<MD_SIZE>(std::min<size_t>(clean.size(), UINT32_MAX)), &kParser, &writer) !=
      0) {
    // The parser gives up only when it runs out of memory; the text as it
    // stands is still worth showing.
    out.resize(from);
    out.append("<pre>");
    append_html_escaped(out, clean);
    out.append("</pre>");
  }
}

namespace {

// Where a web address that starts at `at` ends: at a blank, a control, a
// quote or an angle bracket, before the punctuation that ends a sentence,
// and before a closing bracket that it did not open.
size_t address_end(std::string_view text, size_t at) {
  size_t end = at;
  while (end < text.size()) {
    const auto b = static_cast<unsigned char>(text[end]);
    if (b <= ' ' || b == 0x7F || b == '"' || b == '<' || b == '>' || b == '`') break;
    // A control picture or another character that cannot stand in an
    // address as typed.
    if (control_picture_at(text, end)) break;
    ++end;
  }
  while (end > at) {
    const char c = text[end - 1];
    if (c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?' || c == '\'' || c == '*') {
      --end;
      continue;
    }
    const char open = c == ')' ? '(' : c == ']' ? '[' : c == '}' ? '{' : '\0';
    if (open == '\0') break;
    const std::string_view url = text.substr(at, end - at);
    if (std::count(url.begin(), url.end(), open) >= std::count(url.begin(), url.end(), c)) break;
    --end;
  }
  return end;
}

// Where the next web address starts at or after `from`: "http://" or
// "https://" in any case, not inside a word, with something after it.
size_t next_address(std::string_view text, size_t from, size_t& end) {
  for (size_t at = from; at + 7 < text.size(); ++at) {
    if (text[at] != 'h' && text[at] != 'H') continue;
    const size_t scheme = starts_with_ascii_ci(text.substr(at), "https://")  ? 8
                          : starts_with_ascii_ci(text.substr(at), "http://") ? 7
                                                                             : 0;
    if (scheme == 0) continue;
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_')) continue;
    end = address_end(text, at);
    if (end > at + scheme) return at;
  }
  return std::string_view::npos;
}

}  // namespace

void append_typed_html(std::string& out, std::string_view text) {
  const std::string clean = visible_controls(text);
  const std::string_view t = clean;
  size_t plain = 0;
  size_t end = 0;
  for (size_t at = next_address(t, 0, end); at != std::string_view::npos; at = next_address(t, end, end)) {
    append_marked(out, t.substr(plain, at - plain));
    const std::string_view address = t.substr(at, end - at);
    out.append("<a href=\"");
    append_html_escaped(out, address);
    out.append("\" rel=\"noopener noreferrer\">");
    append_marked(out, address);
    out.append("</a>");
    plain = end;
  }
  append_marked(out, t.substr(plain));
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

// ASCII bytes that join letters into a code token besides the word bytes:
// C++, std::vector, --flag, a/path, C:\dir, user@host, $HOME, a=b, #tag.
constexpr std::string_view kCodeBytes = "+#./\\:-~@$%&=";
constexpr std::array<bool, 128> ascii_code_bytes() {
  std::array<bool, 128> t{};
  for (char c : kCodeBytes) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr auto kAsciiCode = ascii_code_bytes();

// Scripts written without spaces between words: their text is found by
// pieces of two characters, so that any part of a sentence is found.
bool is_cjk(char32_t cp) {
  return (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0x31F0 && cp <= 0x31FF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
         (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0xFF66 && cp <= 0xFF9F) || (cp >= 0x20000 && cp <= 0x2FA1F);
}

void append_lower(std::string& out, char32_t cp) {
  append_code_point(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
}

// The code token of a run of word and code bytes, lower-cased, without a
// sentence's last full stop or colon, cut on a character boundary to
// kMaxCodeBytes; empty unless it holds both a code byte and a word byte.
void code_token(std::string_view run, std::string& out) {
  out.clear();
  while (!run.empty() && (run.back() == '.' || run.back() == ':')) run.remove_suffix(1);
  bool code = false;
  bool word = false;
  for (size_t i = 0; i < run.size();) {
    const size_t before = out.size();
    const auto b = static_cast<unsigned char>(run[i]);
    if (b < 0x80) {
      ++i;
      const char lower = kAsciiWord[b];
      code = code || lower == 0;
      word = word || lower != 0;
      out.push_back(lower != 0 ? lower : static_cast<char>(b));
    } else {
      const Utf8Char c = decode_utf8(run, i);
      i += c.len;
      word = true;
      append_lower(out, c.cp);
    }
    if (out.size() > kMaxCodeBytes) {
      out.resize(before);
      break;
    }
  }
  if (!code || !word || out.size() < 2) out.clear();
}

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
  // The run of word and code bytes the word stands in; it is a token of its
  // own when it holds code bytes.
  size_t run = std::string_view::npos;
  bool has_code = false;
  std::string code;
  auto finish_run = [&](size_t end) {
    if (has_code) {
      code_token(text.substr(run, end - run), code);
      if (!code.empty()) f(std::string_view(code));
    }
    run = std::string_view::npos;
    has_code = false;
  };
  // A run of CJK gives each pair of characters and its last character.
  std::string cjk;
  std::string pair;
  auto finish_cjk = [&] {
    if (!cjk.empty()) f(std::string_view(cjk));
    cjk.clear();
  };
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      if (!cjk.empty()) finish_cjk();
      const char lower = kAsciiWord[b];
      if (lower != 0) {
        if (run == std::string_view::npos) run = at;
        if (!too_long) {
          word.push_back(lower);
          if (word.size() > kMaxWordBytes) too_long = true;
        }
        continue;
      }
      finish();
      if (kAsciiCode[b]) {
        if (run == std::string_view::npos) run = at;
        has_code = true;
      } else if (run != std::string_view::npos) {
        finish_run(at);
      }
      continue;
    }
    const Utf8Char c = decode_utf8(text, i);
    i += c.len;
    if (c.valid() && is_cjk(c.cp)) {
      finish();
      if (run != std::string_view::npos) finish_run(at);
      if (!cjk.empty()) {
        pair.assign(cjk).append(text.substr(at, c.len));
        f(std::string_view(pair));
      }
      cjk.assign(text.substr(at, c.len));
      continue;
    }
    if (!cjk.empty()) finish_cjk();
    if (!c.valid() || !is_word_or_mark_char(c.cp)) {
      finish();
      if (run != std::string_view::npos) finish_run(at);
      continue;
    }
    if (run == std::string_view::npos) run = at;
    if (too_long) continue;
    append_lower(word, c.cp);
    if (word.size() > kMaxWordBytes) too_long = true;
  }
  finish();
  if (run != std::string_view::npos) finish_run(text.size());
  finish_cjk();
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

namespace {

// A rank of the second byte that keeps byte order: digits, "_" and the
// letters two by two apart, other bytes with their neighbours.
constexpr std::array<std::uint8_t, 256> second_byte_ranks() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    int r = 15;
    if (c < '0') {
      r = 0;
    } else if (c <= '9') {
      r = 1;
    } else if (c < 'a') {
      r = 2;
    } else if (c <= 'z') {
      r = 3 + (c - 'a') / 2;
    }
    t[static_cast<size_t>(c)] = static_cast<std::uint8_t>(r);
  }
  return t;
}
constexpr auto kSecondByteRank = second_byte_ranks();

}  // namespace

size_t SearchIndex::bucket_of(std::string_view word) {
  static_assert(kBuckets == size_t{256} * 16);
  const auto first = static_cast<unsigned char>(word[0]);
  const auto second = static_cast<unsigned char>(word.size() > 1 ? word[1] : 0);
  return size_t{first} * 16 + kSecondByteRank[second];
}

void SearchIndex::settle() {
  if (current_.empty()) return;
  words_.reset();
  const auto session = static_cast<std::uint32_t>(sessions_ - 1);
  for (const WordSet::Word& w : current_.words()) {
    const std::string_view word = current_.text(w);
    Bucket& b = buckets_[bucket_of(word)];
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
  std::string bytes;
  std::vector<Record> records;
  for (size_t b = 0; b < kBuckets; ++b) {
    load(b, bytes);
    parse_records(bytes, records);
    for (size_t i = 0; i < records.size(); ++i) n += i == 0 || records[i].word != records[i - 1].word;
  }
  words_ = n;
  return n;
}

std::vector<std::uint32_t> SearchIndex::sessions_of(std::string_view word) {
  settle();
  std::string bytes;
  load(bucket_of(word), bytes);
  std::vector<Record> records;
  parse_records(bytes, records);
  std::vector<std::uint32_t> out;
  for (const Record& r : records) {
    if (r.word == word) out.push_back(r.session);
  }
  return out;
}

std::vector<std::filesystem::path> SearchIndex::write(const std::filesystem::path& dir) {
  settle();
  std::vector<std::filesystem::path> paths;
  shard_starts_.clear();
  std::unique_ptr<OutputFile> out;
  size_t words = 0;
  size_t postings = 0;
  auto close = [&] {
    out->write("]);\n");
    out->commit();
    out.reset();
  };
  std::string bytes;
  std::vector<Record> records;
  for (size_t b = 0; b < kBuckets; ++b) {
    load(b, bytes);
    parse_records(bytes, records);
    for (size_t i = 0; i < records.size(); ++i) {
      const Record& r = records[i];
      if (i > 0 && r.word == records[i - 1].word) {
        std::string& js = out->buffer();
        js.push_back(',');
        js.append(std::to_string(r.session - records[i - 1].session));
        ++postings;
        continue;
      }
      if (out) {
        out->write("]");
        out->flush_if_full();
        if (words >= words_per_shard_ || postings >= kPostingsPerShard) close();
      }
      if (!out) {
        paths.push_back(dir / (std::to_string(paths.size()) + ".js"));
        out = std::make_unique<OutputFile>(paths.back(), OutputFile::Lines::Binary);
        out->write("qv.shard(" + std::to_string(paths.size() - 1) + ", [");
        shard_starts_.emplace_back(r.word);
        words = postings = 0;
      }
      std::string& js = out->buffer();
      if (words > 0) js.push_back(',');
      json::append_quoted(js, r.word);
      js.append(",[");
      js.append(std::to_string(r.session));
      ++words;
      ++postings;
    }
    if (out) out->flush_if_full();
  }
  if (out) {
    out->write("]");
    close();
  }
  return paths;
}

}  // namespace quorvel::writers
