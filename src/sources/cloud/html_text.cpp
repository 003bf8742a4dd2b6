#include "sources/cloud/html_text.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <array>
#include <climits>
#include <memory>
#include <mutex>

#include "model/quiet_libxml.h"
#include "model/text.h"

namespace quorvel::sources {

namespace {

// Elements that stand on lines of their own.
constexpr std::array<std::string_view, 19> kBlocks{"p",     "div", "br",         "li",      "ul",     "ol", "h1",
                                                   "h2",    "h3",  "h4",         "h5",      "h6",     "tr", "pre",
                                                   "table", "hr",  "blockquote", "section", "article"};
// Elements whose content is not text to read.
constexpr std::array<std::string_view, 3> kSkipped{"script", "style", "template"};

// The parser reads nothing but the bytes it is given (no network, no DTD,
// no encoding named inside the page) and reports nothing.
constexpr int kParseOptions = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                              HTML_PARSE_NODEFDTD | HTML_PARSE_NOIMPLIED | HTML_PARSE_COMPACT | HTML_PARSE_IGNORE_ENC;

template <size_t N>
bool among(const std::array<std::string_view, N>& list, std::string_view value) {
  for (std::string_view v : list)
    if (v == value) return true;
  return false;
}

struct FreeDoc {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

std::string_view name_of(const xmlNode* node) {
  return node->name == nullptr ? std::string_view{} : std::string_view(reinterpret_cast<const char*>(node->name));
}

class Converter {
 public:
  // Walks the tree without recursion, so that the stack does not depend on
  // how deep the parser lets elements nest.
  std::string run(const xmlNode* first) {
    const xmlNode* top = first == nullptr ? nullptr : first->parent;
    for (const xmlNode* node = first; node != nullptr;) {
      const bool inside = enter(node);
      if (inside && node->children != nullptr) {
        node = node->children;
        continue;
      }
      if (inside) leave(node);
      while (node != nullptr && node->next == nullptr) {
        node = node->parent == top ? nullptr : node->parent;
        if (node != nullptr) leave(node);
      }
      if (node != nullptr) node = node->next;
    }
    return tidy();
  }

 private:
  // Whether the walk goes into the node's children.
  bool enter(const xmlNode* node) {
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      if (node->content != nullptr) text(reinterpret_cast<const char*>(node->content));
      return false;
    }
    if (node->type != XML_ELEMENT_NODE) return false;
    const std::string_view name = name_of(node);
    if (among(kSkipped, name)) return false;
    if (name == "pre") ++pre_;
    if (among(kBlocks, name)) {
      line_break();
      if (name == "li") out_ += "- ";
    }
    return true;
  }

  // Only for elements the walk went into.
  void leave(const xmlNode* node) {
    const std::string_view name = name_of(node);
    if (name == "pre") --pre_;
    if (among(kBlocks, name)) line_break();
  }

  void text(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
      const char c = s[i];
      if (pre_ == 0 && (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f')) {
        space_ = true;
        continue;
      }
      pending_space();
      // A no-break space (&nbsp;) reads as a space.
      if (c == '\xc2' && i + 1 < s.size() && s[i + 1] == '\xa0') {
        out_ += ' ';
        ++i;
        continue;
      }
      out_ += c;
    }
  }

  void pending_space() {
    if (space_ && !out_.empty() && out_.back() != '\n') out_ += ' ';
    space_ = false;
  }

  void line_break() {
    space_ = false;
    if (!out_.empty() && out_.back() != '\n') out_ += '\n';
  }

  // Lines trimmed at their ends, no more than one empty line in a row.
  std::string tidy() const {
    std::string result;
    size_t empty_run = 0;
    size_t start = 0;
    while (start <= out_.size()) {
      size_t nl = out_.find('\n', start);
      if (nl == std::string::npos) nl = out_.size();
      // Only the ends of lines: the indentation of preformatted code stays.
      std::string_view line = std::string_view(out_).substr(start, nl - start);
      const size_t last = line.find_last_not_of(" \t\r");
      line = last == std::string_view::npos ? std::string_view{} : line.substr(0, last + 1);
      if (line.empty()) {
        ++empty_run;
      } else {
        if (!result.empty()) result += empty_run > 0 ? "\n\n" : "\n";
        empty_run = 0;
        result += line;
      }
      start = nl + 1;
    }
    return result;
  }

  std::string out_;
  bool space_ = false;
  int pre_ = 0;
};

}  // namespace

std::string html_to_text(std::string_view html) {
  static std::once_flag init;
  std::call_once(init, xmlInitParser);
  // The parser takes bytes that are not UTF-8 as a sign that the whole page
  // is Latin-1; one stray byte becomes U+FFFD instead.
  const std::string clean = decode_replacing(html);
  if (clean.size() > static_cast<size_t>(INT_MAX)) return {};
  QuietLibxml quiet;
  const std::unique_ptr<xmlDoc, FreeDoc> doc(
      htmlReadMemory(clean.data(), static_cast<int>(clean.size()), nullptr, "UTF-8", kParseOptions));
  if (doc == nullptr) return {};
  return Converter().run(doc->children);
}

}  // namespace quorvel::sources
