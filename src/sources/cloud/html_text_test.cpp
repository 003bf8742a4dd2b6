/*
 * Checks html_to_text against a table of fragments and their expected text, against deep nesting
 * and a megabyte of plain text, and checks that broken markup prints nothing. The last test points
 * stdout and stderr at a temporary file and expects the file to stay empty.
 */
#include "sources/cloud/html_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/test_support.h"

namespace quorvel::sources {
namespace {

TEST(HtmlToText, TextRulesOfAReply) {
  // Each case holds a name shown on failure, the input and the expected text. Two cases show how
  // the parser recovers: "c<d" opens a tag, so the rest is lost, and an unclosed attribute quote
  // swallows all that follows, leaving nothing.
  const struct {
    std::string_view name, html, text;
  } cases[] = {
      {"paragraphs and inline tags", "<p>Second &amp; <b>final</b> reply</p><p>next</p>", "Second & final reply\nnext"},
      {"line break", "First reply<br>on two lines", "First reply\non two lines"},
      {"list items", "<ul><li>one</li><li>two <i>too</i></li></ul><ol><li>three</li></ol>",
       "- one\n- two too\n- three"},
      {"blocks", "<h2>Title</h2><div>a</div><blockquote>q</blockquote><table><tr><td>x</td><td>y</td></tr></table>",
       "Title\na\nq\nxy"},
      {"white space collapsed", "  a \n\t b   <span> c </span>  ", "a b c"},
      {"preformatted code keeps its spaces", "<pre>  if (x)\n    y();\n</pre>after", "  if (x)\n    y();\nafter"},
      {"no more than one empty line", "<p>a</p>\n\n<p></p><p> </p><pre>\n\n\n</pre><p>b</p>", "a\n\nb"},
      {"scripts, styles and templates left out",
       "<div>Lone reply &#8212; done</div><script>alert('<b>x</b>')</script><style>p{}</style><template>t</template>",
       "Lone reply \u2014 done"},
      {"comments left out", "a<!-- <b>hidden</b> -->b", "ab"},
      {"named references", "It&rsquo;s caf&eacute; &hellip; &lt;tag&gt; &quot;q&quot; &apos;s&apos; &ndash;&mdash;",
       "It\u2019s caf\u00e9 \u2026 <tag> \"q\" 's' \u2013\u2014"},
      {"no-break space reads as a space", "a&nbsp;&nbsp;b\u00a0c", "a  b c"},
      {"numeric references", "&#8217; &#x2014; &#X1F600; &#233;", "\u2019 \u2014 \U0001F600 \u00e9"},
      {"unknown and unfinished references stay", "&bogus; AT&T &amp", "&bogus; AT&T &amp"},
      {"a lone \"<\" is text, one before a letter a tag", "a < b and c<d", "a < b and c"},
      {"unclosed tags", "<p>open <b>bold <i>both", "open bold both"},
      {"stray end tags", "a</b></p></div>b", "a\nb"},
      {"broken attributes", "<a href=\"x>y</a> z", ""},
      {"encoding named inside the page ignored", "<meta charset=\"latin1\"><p>caf\u00e9</p>", "caf\u00e9"},
      {"bytes that are not UTF-8", "caf\xe9 <b>ok</b> \xc3\xa9", "caf\ufffd ok \u00e9"},
      {"empty", "", ""},
  };
  // The streamed name shows which case failed.
  for (const auto& c : cases) EXPECT_EQ(html_to_text(c.html), c.text) << c.name;
}

TEST(HtmlToText, DeepNestingAndLongInput) {
  // depth pairs of div and span around "x". Only the divs are blocks, and line_break never adds a
  // second newline in a row, so 100 levels give one break on each side of "x".
  const auto nested = [](int depth) {
    std::string html = "before";
    for (int i = 0; i < depth; ++i) html += "<div><span>";
    html += "x";
    for (int i = 0; i < depth; ++i) html += "</span></div>";
    return html + "after";
  };
  EXPECT_EQ(html_to_text(nested(100)), "before\nx\nafter");
  // Past the parser's depth limit (256 elements) the rest of the reply is
  // lost, but nothing breaks.
  EXPECT_TRUE(html_to_text(nested(100000)).starts_with("before"));
  // 1 << 20 = 1048576 bytes with no tags come back at the same length, none dropped.
  EXPECT_EQ(html_to_text(std::string(1 << 20, 'a')).size(), size_t{1} << 20);
}

// The parser's complaints about broken markup never reach the terminal.
TEST(HtmlToText, PrintsNothing) {
  // Flushing first keeps output buffered earlier from being written into the sink and counted.
  fflush(stderr);
  fflush(stdout);
  testing::TempDir tmp;
  FILE* sink = std::fopen((tmp / "out").c_str(), "w+");
  ASSERT_NE(sink, nullptr);
  // The original descriptors are kept so they can be put back afterwards.
  const int saved_err = dup(STDERR_FILENO), saved_out = dup(STDOUT_FILENO);
  dup2(fileno(sink), STDERR_FILENO);
  dup2(fileno(sink), STDOUT_FILENO);
  (void)html_to_text("<p <<>></x y=\"&#0;&#xD800;&bogus\xff<!DOCTYPE html SYSTEM \"http://e.com/x.dtd\"><?php x ?>");
  // An entity the page declares is not loaded.
  const std::string declared = html_to_text("<!DOCTYPE html [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><p>&e;</p>");
  // Flush again so that anything buffered during the calls reaches the sink before the descriptors
  // are restored.
  fflush(stderr);
  fflush(stdout);
  dup2(saved_err, STDERR_FILENO);
  dup2(saved_out, STDOUT_FILENO);
  close(saved_err);
  close(saved_out);
  // Seeking to the end gives the file's size, and 0 means nothing was written.
  std::fseek(sink, 0, SEEK_END);
  EXPECT_EQ(std::ftell(sink), 0);
  std::fclose(sink);
  // The reference to the declared entity stays as literal "&e;", and none of the named file's
  // content appears.
  EXPECT_NE(declared.find("&e;"), std::string::npos) << declared;
  EXPECT_EQ(declared.find("root:"), std::string::npos) << declared;
}

}  // namespace
}  // namespace quorvel::sources
