/*
 * Checks append_markdown_html against md4c in two ways. The first test builds a reference: the
 * text goes through visible_controls, then md4c's own HTML renderer (GitHub dialect, raw HTML
 * off), then every image tag's src is rewritten to data-x-src. For text whose links are all http,
 * https, mailto or fragments, the writer must match that reference byte for byte. The second test
 * pins the exact HTML for links whose targets must be made inert, judged on the address after the
 * parser has decoded it.
 */
#include "writers/html_text.h"

#include <gtest/gtest.h>
#include <md4c-html.h>

#include <string>
#include <string_view>

#include "model/text.h"

namespace quorvel::writers {
namespace {

// Wraps the appending form so that each case compares one fresh string.
std::string rendered(std::string_view markdown) {
  std::string out;
  append_markdown_html(out, markdown);
  return out;
}

// md4c's output callback. The void pointer is the std::string handed to md_html, and each chunk
// the renderer writes is appended to it in order.
void append_output(const MD_CHAR* text, MD_SIZE size, void* out) { static_cast<std::string*>(out)->append(text, size); }

// md4c's own HTML of the text, with every image address made inert: what the
// archive wrote for text whose links all stay live before it judged them on
// the parser's events.
std::string md4c_with_inert_images(std::string_view markdown) {
  // Controls and bytes that are not UTF-8 are made visible before parsing, as the writer does, so
  // the cases with \xff and \x7f compare equal.
  const std::string clean = visible_controls(markdown);
  std::string html;
  // MD_FLAG_NOHTML turns raw HTML into text, matching the writer's rule. The trailing 0 asks for
  // no extra renderer flags.
  md_html(clean.data(), static_cast<MD_SIZE>(clean.size()), append_output, &html, MD_DIALECT_GITHUB | MD_FLAG_NOHTML,
          0);
  const std::string_view live = "<img src=\"", inert = "<img data-x-src=\"";
  // Each search resumes just past the text it inserted, so a tag that was already rewritten is not
  // scanned again.
  for (size_t at = html.find(live); at != std::string::npos; at = html.find(live, at + inert.size())) {
    html.replace(at, live.size(), inert);
  }
  return html;
}

// Every link target here is allowed, so only image addresses may differ from md4c's own output.
TEST(MarkdownHtml, SameBytesAsMd4cWhereEveryLinkStaysLive) {
  const std::string_view cases[] = {
      "# Head\n\n## Two\n\n###### Six\n\nSetext\n===\n",
      "| a | b | c | d |\n|:--|:-:|--:|---|\n| 1 | *2* | `3` | [4](https://e.com) |\n",
      "- [x] done\n- [X] also\n- [ ] open\n  1. nested\n\n0. zero\n1. one\n\n7) seven\n",
      "```cpp\nint x = a < b && \"c\";\n```\n\n```language-py x\ny\n```\n\n```&lt;&amp;\"'\nz\n```\n\n    indented\n",
      "~~gone~~ **bold** _em_ `code <b>` ***both***\n> quote\n> > deeper\n\n---\n",
      "line  \nbreak\\\nagain\nsoft",
      "&rsquo; &eacute; &hellip; &amp; &lt; &quot; &NewLine; &bogus; &#8212; &#x1F600; &#0; &#xD800; &#99999999;",
      "[t](https://example.com/a?b=1&c=2 \"T &amp; 'q' \\\"d\\\"\") [m](mailto:me@example.com) [f](#part)",
      "[u](HTTPS://E.COM/%7e~\xc3\xa9) [e](&#104;ttp://e.com/~x)",
      "<https://a.b/c?d=e&f='\"'> www.example.com/x?y&z me@example.com <mailto:me@example.com>",
      "[ref] and [other][ref]\n\n[ref]: https://e.com/r \"Ref title\"\n",
      "![alt *em* `code` [link](https://l)](https://i.png \"T &amp;\") ![](data:x) ![a\nb  \nc](x)",
      // The first image to end inside a description ends the tag, and the
      // rest is written as ordinary text.
      "![a ![f](g \"inner\") tail *em* [l](https://l)](i \"outer\") after",
      "Raw <script>alert(1)</script> and <img src=x onerror=y> stay text",
      "a red\xff [c](https://e.com/\x7f)",
  };
  for (std::string_view markdown : cases) {
    // The failing markdown is printed with the mismatch.
    EXPECT_EQ(rendered(markdown), md4c_with_inert_images(markdown)) << markdown;
  }
  // Every printable ASCII character in text, an address, a title and a
  // code block's language.
  std::string ascii;
  for (char c = ' '; c <= '~'; ++c) {
    // These characters would end or change the angle-bracket address, the title or the fence line,
    // so they are left out.
    if (c != '<' && c != '>' && c != '\\' && c != '"' && c != '`') ascii.push_back(c);
  }
  const std::string markdown =
      ascii + "\n\n[x](<http://" + ascii + "> \"" + ascii + "\") ![y](<" + ascii + ">)\n\n```" + ascii + "\n```\n";
  EXPECT_EQ(rendered(markdown), md4c_with_inert_images(markdown)) << markdown;
}

// The targets are spelt with character references, come from autolinks or definitions, or carry a
// leading space. The scheme is judged only after decoding.
TEST(MarkdownHtml, LinksJudgedOnTheAddressTheParserRead) {
  const struct {
    std::string_view name, markdown, html;
  } cases[] = {
      {"title that reads like an attribute", "[a](http://x \"t href=\") [b](javascript:alert(1))",
       "<p><a href=\"http://x\" title=\"t href=\">a</a> <a data-x-href=\"javascript:alert(1)\">b</a></p>\n"},
      {"scheme spelt with a number", "[x](&#106;avascript:alert(1))",
       "<p><a data-x-href=\"javascript:alert(1)\">x</a></p>\n"},
      {"colon spelt with a name", "[x](javascript&colon;alert(1))",
       "<p><a data-x-href=\"javascript:alert(1)\">x</a></p>\n"},
      {"web scheme spelt with a number", "[x](&#x68;ttps://e.com)", "<p><a href=\"https://e.com\">x</a></p>\n"},
      {"autolink", "<javascript:alert(1)>", "<p><a data-x-href=\"javascript:alert(1)\">javascript:alert(1)</a></p>\n"},
      {"reference definition", "[x]\n\n[x]: vbscript:msgbox \"t\"",
       "<p><a data-x-href=\"vbscript:msgbox\" title=\"t\">x</a></p>\n"},
      {"space before the scheme", "[x](< http://e.com>)", "<p><a data-x-href=\"%20http://e.com\">x</a></p>\n"},
      {"local path", "[x](../../etc/passwd)", "<p><a data-x-href=\"../../etc/passwd\">x</a></p>\n"},
      {"fragment", "[x](#a&b)", "<p><a href=\"#a&amp;b\">x</a></p>\n"},
      {"link after an image ended in a description", "![a ![f](g) [l](javascript:x)](i)",
       "<p><img data-x-src=\"i\" alt=\"a f\"> <a data-x-href=\"javascript:x\">l</a></p>\n"},
      {"image", "![t](https://example.com/t.png \"x\")",
       "<p><img data-x-src=\"https://example.com/t.png\" alt=\"t\" title=\"x\"></p>\n"},
  };
  // The case name identifies the failure.
  for (const auto& c : cases) EXPECT_EQ(rendered(c.markdown), c.html) << c.name;
}

}  // namespace
}  // namespace quorvel::writers
