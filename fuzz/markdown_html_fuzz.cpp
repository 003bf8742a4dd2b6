// Chat Markdown rendered for the browsable archive: whatever the chat holds,
// the HTML that comes out has only the renderer's own tags and attributes,
// runs no script and links nowhere but the web, mail or its own page; and
// it is md4c's own HTML of the same text but for the addresses made inert
// and the control pictures marked. Text shown as typed has the same tags at
// most, and reads as the text itself.
#include <md4c-html.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "fuzz_support.h"
#include "model/text.h"
#include "writers/html_text.h"

using namespace quorvel;

namespace {

// What the renderer writes; anything else came from the chat.
constexpr std::string_view kTags[] = {
    "a",     "blockquote", "br", "code", "del", "em",   "h1",     "h2",    "h3",    "h4", "h5", "h6",    "hr", "img",
    "input", "li",         "ol", "p",    "pre", "span", "strong", "table", "tbody", "td", "th", "thead", "tr", "ul"};
constexpr std::string_view kAttributes[] = {"align",       "alt",        "checked",  "class", "data-abbr",
                                            "data-x-href", "data-x-src", "disabled", "href",  "rel",
                                            "start",       "title",      "type"};
constexpr std::string_view kLinkStarts[] = {"http:", "https:", "mailto:", "#"};

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

bool one_of(std::string_view name, const auto& list) {
  for (std::string_view known : list) {
    if (name == known) return true;
  }
  return false;
}

bool is_name_char(char c) {
  c = lower_ascii(c);
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// A live link's address as written; character references cannot turn its
// first characters into another scheme, so its start is what the browser
// sees.
void check_link(std::string_view value) {
  const std::string v = lower(value);
  for (std::string_view start : kLinkStarts) {
    if (v.starts_with(start)) return;
  }
  std::abort();
}

// Walks the tags of the output (every raw "<" starts one: text is escaped)
// and aborts on a tag or attribute the renderer does not write, an event
// handler, a live image address or a link to anything but the web, mail or
// a fragment.
void check_html(std::string_view html) {
  size_t at = 0;
  while ((at = html.find('<', at)) != std::string_view::npos) {
    size_t i = at + 1;
    if (i < html.size() && html[i] == '/') ++i;
    const size_t name_start = i;
    while (i < html.size() && is_name_char(html[i])) ++i;
    if (!one_of(lower(html.substr(name_start, i - name_start)), kTags)) std::abort();
    // Attributes up to the end of the tag; values are always quoted.
    while (i < html.size() && html[i] != '>') {
      if (html[i] == ' ' || html[i] == '/') {
        ++i;
        continue;
      }
      const size_t attr_start = i;
      while (i < html.size() && is_name_char(html[i])) ++i;
      const std::string attr = lower(html.substr(attr_start, i - attr_start));
      if (attr.empty() || attr.starts_with("on") || !one_of(attr, kAttributes)) std::abort();
      if (i < html.size() && html[i] == '=') {
        if (i + 1 >= html.size() || html[i + 1] != '"') std::abort();
        const size_t end = html.find('"', i + 2);
        if (end == std::string_view::npos) std::abort();
        if (attr == "href") check_link(html.substr(i + 2, end - i - 2));
        i = end + 1;
      }
    }
    if (i >= html.size()) std::abort();  // a tag left open
    at = i;
  }
}

// The inert attribute names given back their live ones. Every raw "<" and
// '"' of the output is the renderer's own, so these are found only where an
// address was written.
std::string with_live_addresses(std::string_view html) {
  static constexpr std::pair<std::string_view, std::string_view> kInert[] = {{"<a data-x-href=\"", "<a href=\""},
                                                                             {"<img data-x-src=\"", "<img src=\""}};
  std::string out;
  for (size_t i = 0; i < html.size();) {
    bool renamed = false;
    for (const auto& [inert, live] : kInert) {
      if (html.substr(i).starts_with(inert)) {
        // A link is made inert only when its target may not stay live.
        if (inert.starts_with("<a ")) {
          const std::string_view value = html.substr(i + inert.size());
          for (std::string_view start : kLinkStarts) {
            if (lower(value.substr(0, start.size())) == start) std::abort();
          }
        }
        out.append(live);
        i += inert.size();
        renamed = true;
        break;
      }
    }
    if (!renamed) out.push_back(html[i++]);
  }
  return out;
}

// The HTML without the marks around control pictures, the pictures kept.
std::string without_marks(std::string_view html) {
  constexpr std::string_view kOpen = "<span class=\"ctl\" ";
  constexpr std::string_view kClose = "</span>";
  std::string out;
  size_t at = 0;
  for (size_t mark = html.find(kOpen); mark != std::string_view::npos; mark = html.find(kOpen, at)) {
    out.append(html.substr(at, mark - at));
    const size_t picture = html.find('>', mark) + 1;
    if (picture == 0 || html.substr(picture + 3, kClose.size()) != kClose) std::abort();
    out.append(html.substr(picture, 3));
    at = picture + 3 + kClose.size();
  }
  out.append(html.substr(at));
  return out;
}

// The text a browser shows for the HTML: tags left out, references read.
std::string text_of(std::string_view html) {
  static constexpr std::pair<std::string_view, char> kReferences[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
  std::string out;
  for (size_t i = 0; i < html.size();) {
    if (html[i] == '<') {
      i = html.find('>', i) + 1;
      continue;
    }
    bool read = false;
    for (const auto& [reference, c] : kReferences) {
      if (html.substr(i).starts_with(reference)) {
        out.push_back(c);
        i += reference.size();
        read = true;
        break;
      }
    }
    if (!read) out.push_back(html[i++]);
  }
  return out;
}

void append_output(const MD_CHAR* text, MD_SIZE size, void* out) { static_cast<std::string*>(out)->append(text, size); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  std::string html;
  writers::append_markdown_html(html, text);
  check_html(html);
  std::string reference;
  const std::string clean = visible_controls(text);
  if (md_html(clean.data(), static_cast<MD_SIZE>(clean.size()), append_output, &reference,
              MD_DIALECT_GITHUB | MD_FLAG_NOHTML, 0) == 0 &&
      with_live_addresses(without_marks(html)) != reference) {
    std::abort();
  }
  std::string typed;
  writers::append_typed_html(typed, text);
  check_html(typed);
  if (text_of(typed) != clean) std::abort();
  const std::string escaped = writers::html_escaped(text);
  if (escaped.find_first_of("<>\"'") != std::string::npos) std::abort();
  return 0;
}
