/*
 * These tests check the browsable HTML archive writer, starting with its smallest pieces and
 * ending with whole archives: markup escaping, Markdown and typed-text rendering, search-word
 * cutting, the search index with its shards and spilled postings, titles and chart months, and
 * archives that write_html puts in temporary folders. Small helpers turn each piece's output into
 * one value a test can compare: md, typed, words_of, files_in, shard_words, fill, month_chart and
 * consecutive_months. The whole-archive tests read the written files back and search them with
 * find and regexes, so they depend on exact markup strings. SearchIndex tests rely on call order:
 * text added before the first begin_session is dropped, and later text belongs to the latest
 * session.
 */
#include "writers/html_archive.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>

#include "support/test_support.h"
#include "writers/common.h"
#include "writers/html_text.h"
#include "writers/output_file.h"
#include "writers/writers.h"

namespace quorvel::writers {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The single quote becomes a numeric entity. An entity that is already in the input has its
// ampersand escaped again, so escaped text is not passed through as it stands. UTF-8 bytes and
// empty input come back unchanged.
TEST(HtmlEscape, EveryMarkupCharacterAndNothingElse) {
  EXPECT_EQ(html_escaped(R"(<a href="x" title='y'>&amp;</a>)"),
            "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;");
  EXPECT_EQ(html_escaped("plain \xc3\xa9 text"), "plain \xc3\xa9 text");
  EXPECT_EQ(html_escaped(""), "");
}

// Wraps append_markdown_html, which appends to a buffer, so that a test can compare one returned
// string.
std::string md(std::string_view text) {
  std::string out;
  append_markdown_html(out, text);
  return out;
}

// One document holds a heading, a table, a fenced block and a task list. The fence's language
// becomes a class on the code element, and the '<' inside the block is still escaped.
TEST(MarkdownHtml, RendersGithubMarkdown) {
  const std::string html =
      md("# Head\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```cpp\nint x = a < b;\n```\n\n- [x] done\n");
  EXPECT_NE(html.find("<h1>Head</h1>"), std::string::npos) << html;
  EXPECT_NE(html.find("<table>"), std::string::npos) << html;
  EXPECT_NE(html.find("<pre><code class=\"language-cpp\">int x = a &lt; b;\n</code></pre>"), std::string::npos) << html;
  EXPECT_NE(html.find("type=\"checkbox\""), std::string::npos) << html;
}

// Each case names a substring that must be absent and one that must be present. An empty `present`
// is found at position 0, so such a case checks only the absence.
TEST(MarkdownHtml, NothingFromTheChatRunsOrLoads) {
  const struct {
    std::string_view name, markdown, absent, present;
  } cases[] = {
      {"script block", "<script>alert(1)</script>", "<script", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"inline tag", "see <img src=x onerror=alert(1)> here", "<img", "&lt;img src=x onerror=alert(1)&gt;"},
      {"javascript link", "[x](javascript:alert(1))", " href=", "data-x-href=\"javascript:alert(1)\""},
      {"upper-case scheme", "[x](JaVaScRiPt:alert(1))", " href=", "data-x-href"},
      {"entity-spelt scheme", "[x](&#106;avascript:alert(1))", " href=", "data-x-href"},
      {"data link", "[x](data:text/html;base64,PHNjcmlwdD4=)", " href=", "data-x-href"},
      {"local file", "[x](../../etc/passwd)", " href=", "data-x-href"},
      {"autolink", "<javascript:alert(1)>", " href=", ""},
      {"image from the web", "![t](https://example.com/t.png)", " src=", "data-x-src=\"https://example.com/t.png\""},
      {"image data", "![t](data:image/png;base64,AAAA)", " src=", "data-x-src"},
      {"title that reads like an attribute", "[a](http://x \"t href=\") [b](javascript:alert(1))", " href=\"javascript",
       "data-x-href=\"javascript:alert(1)\""},
      {"quote in a title", "[x](https://e.com \"a\\\" onmouseover=\\\"alert(1)\")", "\" onmouseover", ""},
  };
  // Targets other than web, mail or fragment addresses are kept under data-x-href instead of href,
  // and image addresses are kept under data-x-src, so opening the page neither runs nor fetches
  // anything. The title cases check that text inside a link title cannot open a second attribute.
  for (const auto& c : cases) {
    const std::string html = md(c.markdown);
    EXPECT_EQ(html.find(c.absent), std::string::npos) << c.name << ": " << html;
    EXPECT_NE(html.find(c.present), std::string::npos) << c.name << ": " << html;
  }
}

// Web, mail and fragment links keep a real href. The '&' in a query is written as &amp; inside the
// attribute.
TEST(MarkdownHtml, KeepsWebAndMailLinksAndFragments) {
  EXPECT_NE(md("[x](https://example.com/a?b=1&c=2)").find("href=\"https://example.com/a?b=1&amp;c=2\""),
            std::string::npos);
  EXPECT_NE(md("<mailto:me@example.com>").find(" href=\"mailto:me@example.com\""), std::string::npos);
  EXPECT_NE(md("[x](#part)").find(" href=\"#part\""), std::string::npos);
}

// The input mixes an escape control, a byte that is not valid UTF-8, a bell inside code and a
// control inside an image description. Each control becomes a span with an abbreviation and a
// title around a picture character, and the invalid byte becomes a fixed marker. No raw ESC byte
// is left anywhere.
TEST(MarkdownHtml, ControlsAndBrokenBytesBecomeVisible) {
  const std::string html = md("a\x1b[31mred\xff `\x07` ![x\x1by](z)");
  EXPECT_EQ(html.find('\x1b'), std::string::npos);
  EXPECT_NE(html.find("<span class=\"ctl\" data-abbr=\"ESC\" title=\"escape\">\xe2\x90\x9b</span>[31mred\xef\xbf\xbd"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<code><span class=\"ctl\" data-abbr=\"BEL\" title=\"bell\">\xe2\x90\x87</span></code>"),
            std::string::npos)
      << html;
  // An image's description is an attribute, where the picture stays as it is.
  EXPECT_NE(html.find("alt=\"x\xe2\x90\x9by\""), std::string::npos) << html;
}

// The same wrapper as md, here for append_typed_html, the renderer for text the person typed.
std::string typed(std::string_view text) {
  std::string out;
  append_typed_html(out, text);
  return out;
}

// Typed text is escaped but not read as Markdown, so asterisks, backticks and a leading '#' stay
// literal. Only http and https addresses, in any letter case, become links with rel noopener
// noreferrer. A trailing '.', an unbalanced ')', a closing quote or a '>' ends the link, while
// balanced brackets inside it stay. A scheme glued to a letter before it, or with nothing after
// '//', stays text.
TEST(TypedHtml, ShownAsTypedWithWebAddressesAsLinks) {
  const struct {
    std::string_view name, text, html;
  } cases[] = {
      {"windows path", "C:\\Users\\me\\.local and *not* `code`", "C:\\Users\\me\\.local and *not* `code`"},
      {"database address", "postgres://u@host/db", "postgres://u@host/db"},
      {"markup", "<b>hi</b> & \"q\"\n# not a heading", "&lt;b&gt;hi&lt;/b&gt; &amp; &quot;q&quot;\n# not a heading"},
      {"link ending a sentence", "see https://e.com/a?b=1&c=2.",
       "see <a href=\"https://e.com/a?b=1&amp;c=2\" rel=\"noopener noreferrer\">https://e.com/a?b=1&amp;c=2</a>."},
      {"link in brackets", "(HTTP://e.com/wiki/X_(y)), <http://e.com>",
       "(<a href=\"HTTP://e.com/wiki/X_(y)\" rel=\"noopener noreferrer\">HTTP://e.com/wiki/X_(y)</a>), &lt;<a "
       "href=\"http://e.com\" rel=\"noopener noreferrer\">http://e.com</a>&gt;"},
      {"quote ends a link", "\"https://e.com/\"onclick=x",
       "&quot;<a href=\"https://e.com/\" rel=\"noopener noreferrer\">https://e.com/</a>&quot;onclick=x"},
      {"other schemes stay text", "javascript:alert(1) data:text/html,x ftp://e.com xhttps://e.com https://",
       "javascript:alert(1) data:text/html,x ftp://e.com xhttps://e.com https://"},
      {"controls", "a\x1b[0m\x01\xff",
       "a<span class=\"ctl\" data-abbr=\"ESC\" title=\"escape\">\xe2\x90\x9b</span>[0m"
       "<span class=\"ctl\" data-abbr=\"SOH\" title=\"start of heading\">\xe2\x90\x81</span>\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(typed(c.text), c.html) << c.name;
}

// Collects the words for_each_word reports, in the order it reports them.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  for_each_word(text, [&](std::string_view w) { out.emplace_back(w); });
  return out;
}

// Words are lower-cased, non-ASCII letters included. A hyphenated run gives its parts and then the
// whole run, and trailing punctuation is dropped.
TEST(SearchWords, CutAndCased) {
  EXPECT_EQ(
      words_of("Fix the DB-migration in März, v2_final!"),
      (std::vector<std::string>{"fix", "the", "db", "migration", "db-migration", "in", "m\xc3\xa4rz", "v2_final"}));
  // One-character words and runs too long to be words are left out; bytes
  // that are not UTF-8 end a word.
  EXPECT_EQ(words_of("a " + std::string(49, 'x') +
                     " ok\xff"
                     "go"),
            (std::vector<std::string>{"ok", "go"}));
  // Forty-eight characters still make a word, while the run of 49 above was dropped, so 48 is the
  // longest word kept.
  EXPECT_EQ(words_of(std::string(48, 'y')), (std::vector<std::string>{std::string(48, 'y')}));
  // Upper-case accented letters are lower-cased as UTF-8. A punctuation character outside ASCII
  // separates words without becoming one.
  EXPECT_EQ(words_of("\xc3\x89T\xc3\x89 \xe2\x80\x94 caf\xc3\xa9"),
            (std::vector<std::string>{"\xc3\xa9t\xc3\xa9", "caf\xc3\xa9"}));
}

// A code-like token gives its parts and then the whole token. Parts of one character, such as the
// "c" of the Windows path or the "2" of v1.2.3, are dropped, and so are runs of punctuation alone.
// A CJK run gives each overlapping pair of its characters and then its last character. A lone CJK
// character between Latin letters stands as a word, while the one-letter neighbours are dropped.
TEST(SearchWords, CodeTokensWholeAndCjkInPairs) {
  const struct {
    std::string_view text;
    std::vector<std::string> words;
  } cases[] = {
      {"C++ and std::vector<int>.", {"c++", "and", "std", "vector", "std::vector", "int"}},
      {"run --flag=on.", {"run", "flag", "on", "--flag=on"}},
      {"at C:\\Users\\Me:", {"at", "users", "me", "c:\\users\\me"}},
      {"-- ... e.g. x.", {"e.g"}},
      {"v1.2.3 !", {"v1", "v1.2.3"}},
      {"\xe4\xbd\xa0\xe5\xa5\xbd\xe5\x90\x97 ok \xe5\xa5\xbd",
       {"\xe4\xbd\xa0\xe5\xa5\xbd", "\xe5\xa5\xbd\xe5\x90\x97", "\xe5\x90\x97", "ok", "\xe5\xa5\xbd"}},
      {"a\xe6\x97\xa5"
       "b",
       {"\xe6\x97\xa5"}},
  };
  // The "e.g." case keeps "e.g" because the trailing dot is dropped and its one-letter parts are
  // too short.
  for (const auto& c : cases) EXPECT_EQ(words_of(c.text), c.words) << c.text;
  // A long path is cut, on a character boundary, to a prefix of itself.
  const std::string path = "/home/" + std::string(70, 'a');
  // The 76-byte path gives "home" and its first kMaxCodeBytes bytes. Its run of 70 letters is too
  // long to be a word on its own.
  EXPECT_EQ(words_of(path), (std::vector<std::string>{"home", path.substr(0, kMaxCodeBytes)}));
}

// Sessions are numbered from 0 in begin_session order, and the empty session still takes number 2.
// Postings list a session once even when a word repeats, as "beta" does, and keep sessions in
// ascending order. Lookups are case-folded, so "Alpha" joins session 3.
TEST(SearchIndex, PostingsPerSessionOnceAndAscending) {
  SearchIndex index;
  index.add_text("before any session");  // ignored
  for (std::string_view text : {"alpha beta", "beta beta gamma", "", "Alpha"}) {
    index.begin_session();
    index.add_text(text);
  }
  index.add_text("delta beta");  // the last session goes on
  // These 300 sessions take numbers 4 to 303, so the final "beta" posting is 303, which shows that
  // session numbers above 255 are kept.
  for (size_t n = 0; n < 300; ++n) {
    index.begin_session();
    if (n == 299) index.add_text("beta");
  }
  EXPECT_EQ(index.sessions_of("alpha"), (std::vector<std::uint32_t>{0, 3}));
  EXPECT_EQ(index.sessions_of("beta"), (std::vector<std::uint32_t>{0, 1, 3, 303}));
  EXPECT_EQ(index.sessions_of("delta"), (std::vector<std::uint32_t>{3}));
  EXPECT_TRUE(index.sessions_of("before").empty());
  EXPECT_TRUE(index.sessions_of("missing").empty());
}

// Maps each file name directly inside dir to its contents. std::map orders the names, so two
// folders can be compared with ==.
std::map<std::string, std::string> files_in(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = testing::read_file(e.path());
  return files;
}

// The words of a shard file, in order.
std::vector<std::string> shard_words(const std::string& js) {
  std::vector<std::string> out;
  // Matches a JSON string followed by ",[", which is a word and the start of its postings.
  // Backslash escapes are allowed inside, and group 1 is the word still in its escaped form.
  const std::regex word("\"((?:[^\"\\\\]|\\\\.)*)\",\\[");
  for (std::sregex_iterator it(js.begin(), js.end(), word), end; it != end; ++it) out.push_back((*it)[1]);
  return out;
}

// About 9000 distinct words across two sessions fill three shards. "first" appears in both
// sessions, so shard 0 opens with it and postings [0,1]. The word with a backslash is stored
// JSON-escaped, which is why the search uses a doubled backslash. The UTF-8 word sorts last
// because its lead byte is above every ASCII byte.
TEST(SearchIndex, ShardsHoldTheWordsInOrderAndNameTheirFirst) {
  TempDir tmp;
  SearchIndex index;
  std::string text;
  for (int i = 0; i < 9000; ++i) text += "w" + std::to_string(i) + " ";
  index.begin_session();
  index.add_text("first \xc3\xa9t\xc3\xa9 zz");
  index.begin_session();
  index.add_text(text + " first quoted\\x");
  const std::vector<fs::path> written = index.write(tmp.path());
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[2], tmp / "2.js");
  std::map<std::string, std::string> files = files_in(tmp.path());
  ASSERT_EQ(files.size(), 3u);
  EXPECT_TRUE(files["0.js"].starts_with("qv.shard(0, [\"first\",[0,1]"));
  EXPECT_TRUE(files["2.js"].ends_with("]);\n"));
  // Every word once, all shards together in byte order, each shard's first
  // word named.
  std::vector<std::string> all;
  // Shards are named 0.js, 1.js and so on by their position in the returned list.
  for (size_t n = 0; n < written.size(); ++n) {
    const std::vector<std::string> words = shard_words(files[std::to_string(n) + ".js"]);
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words.front(), index.shard_starts()[n]);
    EXPECT_LE(words.size(), SearchIndex::kWordsPerShard);
    all.insert(all.end(), words.begin(), words.end());
  }
  // Checking the joined shards for order and for no adjacent duplicates shows that they split one
  // sorted word list, with no word in two shards.
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.size(), index.words());
  EXPECT_EQ(all.back(), "\xc3\xa9t\xc3\xa9");
  EXPECT_NE(std::find(all.begin(), all.end(), "quoted\\\\x"), all.end());
}

// Sessions of words from a small vocabulary and words of their own, so that
// postings are long and short.
void fill(SearchIndex& index, size_t sessions) {
  // Each session gets "common", one of 97 rotating words, a word only it has, and "third" in every
  // third session. A second add_text call repeats "common", so some postings span every session
  // and others hold one.
  for (size_t n = 0; n < sessions; ++n) {
    index.begin_session();
    std::string text = "common w" + std::to_string(n % 97) + " own" + std::to_string(n);
    if (n % 3 == 0) text += " third";
    index.add_text(text);
    index.add_text("Common again");
  }
}

// For each shard size, an index kept in memory is compared with one that has a 512-byte limit and
// a postings file, which forces it to spill. The two must give the same word count, file count and
// file contents.
TEST(SearchIndex, SpilledRecordsGiveTheSameFilesAndLeaveNothingBehind) {
  // Fewer shards than buckets, and more (a bucket then feeds many shards).
  for (size_t words_per_shard : {size_t{4096}, size_t{64}, size_t{2}}) {
    TempDir tmp;
    fs::create_directories(tmp / "held");
    fs::create_directories(tmp / "spilled");
    SearchIndex held({}, SearchIndex::kMemoryLimit, words_per_shard);
    fill(held, 3000);
    {
      // The spilled index lives in its own scope, so its destructor runs before the folders are
      // compared. Its temporary postings file must be gone by then.
      SearchIndex spilled(tmp / "spilled" / "postings", 512, words_per_shard);
      fill(spilled, 3000);
      EXPECT_TRUE(spilled.spilled());
      // Sessions 0, 3, 6 and so on up to 2997 get "third", which makes 1000 postings.
      EXPECT_EQ(spilled.sessions_of("third").size(), 1000u);
      EXPECT_EQ(spilled.sessions_of("own2999"), (std::vector<std::uint32_t>{2999}));
      EXPECT_EQ(spilled.words(), held.words());
      EXPECT_EQ(spilled.write(tmp / "spilled").size(), held.write(tmp / "held").size());
    }
    const auto h = files_in(tmp / "held");
    const auto s = files_in(tmp / "spilled");
    // With two words per shard, the more than 3000 words need well over 256 files. The other sizes
    // only need at least one file.
    EXPECT_GT(h.size(), words_per_shard == 2 ? 256u : 0u);
    EXPECT_EQ(s, h) << words_per_shard;  // the temporary file has gone too
  }
}

// A 64-byte limit over 200 sessions makes the index spill into its postings file, so the folder is
// no longer empty. Writing to a folder that does not exist throws WriteError. Once the index is
// destroyed, the folder must be empty again.
TEST(SearchIndex, AFailedWriteLeavesNoTemporaryFile) {
  TempDir tmp;
  {
    SearchIndex index(tmp / "postings", 64);
    fill(index, 200);
    ASSERT_TRUE(index.spilled());
    EXPECT_FALSE(fs::is_empty(tmp.path()));
    EXPECT_THROW(index.write(tmp / "missing"), WriteError);
  }
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(HtmlArchive, DisplayTitleFallsBackToThePromptThenTheId) {
  Session s{"src", "ed", std::nullopt, std::nullopt, "id-1", std::nullopt, std::nullopt, {}};
  // With no title and no turns, the id is the title.
  EXPECT_EQ(display_title(s), "id-1");
  // The first user turn is a command wrapper and is skipped, and the assistant turn does not
  // count. Leading blank lines and spaces of the third turn are trimmed, and only its first line
  // is kept.
  s.turns = {{"user", "<command-name>/clear</command-name>", {}, {}, {}},
             {"assistant", "hello", {}, {}, {}},
             {"user", "\n  How do I fix\nthe migration?", {}, {}, {}}};
  EXPECT_EQ(display_title(s), "How do I fix");
  s.turns[2].content = std::string(130, 'a');
  // Here a run of 130 letters with no space is cut at 80 characters and given an ellipsis.
  EXPECT_EQ(display_title(s), std::string(80, 'a') + "\u2026");
  // A stored title of whitespace alone counts as no title, so the prompt is still used.
  s.title = " \n";
  EXPECT_EQ(display_title(s), std::string(80, 'a') + "\u2026");
  // Cut at a word near the limit.
  s.turns[2].content = std::string(70, 'b') + " second third fourth";
  EXPECT_EQ(display_title(s), std::string(70, 'b') + " second\u2026");
  // A stored title with text wins over the prompt, and its control is turned into its picture.
  s.title = "Stored\x1b title";
  EXPECT_EQ(display_title(s), "Stored\xe2\x90\x9b title");
}

TEST(HtmlArchive, ChartMonthOfATime) {
  // now is 12:00 UTC, so the cases an hour before and an hour after fall on either side of the
  // chart's end.
  const Instant now = *parse_stored_time("2026-03-04T12:00:00Z");
  const struct {
    std::optional<std::string_view> at;
    std::string_view month;
  } cases[] = {
      {std::nullopt, ""},
      {"2024-05-31T23:59:59Z", "2024-05"},
      {"2024-06-01T00:30:00+02:00", "2024-05"},
      {"2015-01-01T00:00:00Z", "2015-01"},
      {"2014-12-31T23:59:59Z", "odd"},
      {"1970-01-01T00:00:00Z", "odd"},
      {"2026-03-04T11:00:00Z", "2026-03"},
      {"2026-03-04T13:00:00Z", "odd"},
      {"2099-01-01T00:00:00Z", "odd"},
  };
  // A +02:00 offset is moved to UTC first, so 00:30 on the first of June counts as May. 2015-01-01
  // is the first month kept, and one second earlier is odd.
  for (const auto& c : cases) {
    const std::optional<Instant> at = c.at ? parse_stored_time(*c.at) : std::nullopt;
    EXPECT_EQ(chart_month(at, now), c.month) << c.at.value_or("none");
  }
  // The stored 13-digit number is read as milliseconds, and iso_utc drops the 123 ms. One unit
  // before the epoch lands in the last second of 1969, so negative values round down.
  EXPECT_EQ(iso_utc(*parse_stored_time("1714557600123")), "2024-05-01T10:00:00Z");
  EXPECT_EQ(iso_utc(-1), "1969-12-31T23:59:59Z");
}

// The month chart of an archive of one session in each of the months.
std::string month_chart(const std::vector<std::string>& months) {
  TempDir tmp;
  Sessions sessions;
  for (const std::string& m : months) {
    // Each month string is used as the session id and as the date part of a created time on the
    // 15th at 10:00 UTC.
    sessions.push_back({"src", "ed", std::nullopt, std::nullopt, m, std::nullopt, m + "-15T10:00:00Z", {}});
  }
  // write_html puts the archive in a folder named after the given path with "_html" added, hence
  // export_html.
  write_html(sessions, tmp / "export", false, {});
  const std::string index = testing::read_file(tmp / "export_html/index.html");
  // Returns the svg from its opening tag up to, but not including, "</svg>".
  const size_t start = index.find("<svg id=\"months\"");
  return index.substr(start, index.find("</svg>", start) - start);
}

// m counts months from January of first_year, so m / 12 is the year offset and m % 12 + 1 is the
// month. For example, (2023, 11, 15) gives 2023-11 through 2025-01.
std::vector<std::string> consecutive_months(int first_year, int first_month, int count) {
  std::vector<std::string> out;
  for (int n = 0; n < count; ++n) {
    const int m = first_month - 1 + n;
    out.push_back(fmt::format("{:04}-{:02}", first_year + m / 12, m % 12 + 1));
  }
  return out;
}

TEST(HtmlArchive, MonthLabelsNeverOverlapAndEveryYearIsNamed) {
  const struct {
    std::string_view name;
    std::vector<std::string> months;
  } cases[] = {
      {"one month", {"2026-09"}},
      {"two adjacent months", {"2026-09", "2026-10"}},
      {"across a new year", {"2023-12", "2024-01"}},
      {"a year and a bit", consecutive_months(2023, 11, 15)},
      {"four years", consecutive_months(2021, 3, 48)},
      {"a gap of two years", {"2020-05", "2022-07"}},
      {"every month from 2015 on", consecutive_months(2015, 1, 140)},
      {"a wrong date far back", {"0001-01", "2024-05", "2024-06"}},
      {"dates before 2015 and in the future", {"1970-01", "2024-05", "2099-12"}},
  };
  // Wider than any 10px character of the labels.
  constexpr int kCharPx = 7;
  // Axis labels are text elements of class "axis", or "axis odd" for the odd slot. The groups
  // capture x, y and the label text.
  const std::regex label("<text x=\"(\\d+)\" y=\"(\\d+)\" class=\"axis(?: odd)?\">([^<]*)</text>");
  for (const auto& c : cases) {
    const std::string svg = month_chart(c.months);
    // The first width attribute in the svg is the chart's own width.
    const int width = std::stoi(svg.substr(svg.find("width=\"") + 7));
    // Twelve years of months fit a wide window, whatever the dates.
    EXPECT_LE(width, 1300) << c.name;
    std::map<int, std::vector<std::pair<int, std::string>>> rows;  // y -> (x, text)
    for (std::sregex_iterator it(svg.begin(), svg.end(), label), end; it != end; ++it) {
      if ((*it)[1] == "0") continue;  // the scale's top
      // Labels are grouped by y, so each row is one line of labels along the axis.
      rows[std::stoi((*it)[2])].emplace_back(std::stoi((*it)[1]), (*it)[3]);
    }
    // The chart must have exactly two label rows. The row with the greatest y holds the years, as
    // the check below reads it.
    ASSERT_EQ(rows.size(), 2u) << c.name << "\n" << svg;
    for (auto& [y, row] : rows) {
      std::sort(row.begin(), row.end());
      // A label ends at its x plus kCharPx per byte, which overstates the width of non-ASCII text.
      // That end must not pass the next label's x, or the chart's width for the last label.
      for (size_t i = 0; i < row.size(); ++i) {
        const int end = row[i].first + static_cast<int>(row[i].second.size()) * kCharPx;
        EXPECT_LE(end, i + 1 < row.size() ? row[i + 1].first : width) << c.name << ": " << row[i].second;
      }
    }
    // Every year that begins on the chart is named, and each month with
    // sessions has a bar whose tooltip names it in full.
    std::vector<std::string> charted;
    for (const std::string& m : c.months) {
      // Months from the first chart month to the end of 2026 count as charted here. Every other
      // month is expected in the odd slot.
      if (m >= "2015-01" && m <= "2026-12") charted.push_back(m);
    }
    // The last label in the years row must be the year of the latest charted month.
    const std::string& year_row = rows.rbegin()->second.back().second;
    EXPECT_EQ(year_row, charted.back().substr(0, 4)) << c.name;
    // The times before 2015 or in the future are gathered in one slot.
    const size_t odd = c.months.size() - charted.size();
    // The odd slot's bar, with its session count in the tooltip, appears exactly when some month
    // fell outside the chart.
    EXPECT_EQ(svg.find(fmt::format("data-month=\"odd\"><title>odd dates (before 2015 or in the future): {} session",
                                   odd)) != std::string::npos,
              odd > 0)
        << c.name;
    for (const std::string& m : charted) {
      // A year label is required at each January except the first charted month, which may start
      // the chart without one.
      if (m.ends_with("-01") && m != charted.front()) {
        EXPECT_NE(svg.find(">" + m.substr(0, 4) + "</text>"), std::string::npos) << c.name << ": " << m;
      }
      EXPECT_NE(svg.find("data-month=\"" + m + "\"><title>" + m + ": 1 session"), std::string::npos) << c.name;
    }
  }
}

TEST(HtmlArchive, ALongSessionsTextFillsFilesOfItsOwnCutBetweenWords) {
  TempDir tmp;
  std::string long_text;
  // The long text grows past 300,000 bytes of numbered words, enough for three text files capped
  // near 128 KiB.
  for (int i = 0; long_text.size() < 300'000; ++i) long_text += "word" + std::to_string(i) + " ";
  Sessions sessions;
  for (const std::string& text : {std::string("short one"), long_text, std::string("short two")}) {
    sessions.push_back({"src",
                        "ed",
                        std::nullopt,
                        std::nullopt,
                        "id",
                        std::nullopt,
                        std::nullopt,
                        {{"user", text, std::nullopt, std::nullopt, {}}}});
  }
  write_html(sessions, tmp / "export", false, {});
  const fs::path data = tmp / "export_html/data";
  // Each row ends with its first text file and how many files hold its text.
  const std::string list = testing::read_file(data / "sessions.js");
  // In the row, "short one" is the title, "" the missing time and 1 the turn count, followed by
  // file 0 and one file. The long session starts at file 1 and takes three files. The second short
  // session shares file 3 with the long text's last piece.
  EXPECT_NE(list.find("\"short one\",\"\",1,0,1,[],"), std::string::npos) << list;
  EXPECT_NE(list.find(",1,1,3,[],"), std::string::npos) << list;
  EXPECT_NE(list.find("\"short two\",\"\",1,3,1,[],"), std::string::npos) << list;
  std::string joined;
  for (int file = 1; file <= 3; ++file) {
    const std::string js = testing::read_file(data / "text" / (std::to_string(file) + ".js"));
    // Each text file stays within 128 KiB plus a 64-byte allowance for its wrapper.
    EXPECT_LE(js.size(), size_t{(128 << 10) + 64}) << file;
    // In each file, the long session's text is keyed "1", its index in the list. A piece is read
    // up to the next quote, which works because the text holds no quotes.
    const size_t start = js.find("\"1\":\"") + 5;
    const std::string piece = js.substr(start, js.find('"', start) - start);
    // Every piece except the last ends with a space, so the cuts fall between words. Joined in
    // order, the pieces must give back the text exactly.
    EXPECT_TRUE(file == 3 || piece.ends_with(' ')) << file;
    joined += piece;
  }
  EXPECT_EQ(joined, long_text);
}

TEST(HtmlArchive, WritesIndexPagesDataAndScreenshots) {
  TempDir tmp;
  constexpr std::string_view kPng =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";
  // The first session has a project, a title holding markup, a created time, a script in its
  // prompt, an image with a quoted description and a model on its answer. The second session gives
  // its time as a millisecond count and has no title.
  Sessions sessions = {
      {"claude-code-cli",
       "cli",
       "/home/dev/app",
       std::nullopt,
       "s-1",
       "Fix <b>migration</b>",
       "2024-03-02T10:00:00Z",
       {{"user",
         "How?\n\n<script>alert(1)</script>",
         "2024-03-02T10:00:00Z",
         std::nullopt,
         {{"image/png", std::string(kPng), std::nullopt, "shot \"1\""}}},
        {"assistant", "Use `ALTER TABLE`.", std::nullopt, "claude-x", {}}}},
      {"cursor",
       "cursor",
       std::nullopt,
       std::nullopt,
       "s-2",
       std::nullopt,
       "1714557600000",
       {{"user", "another question", std::nullopt, std::nullopt, {}}}},
  };
  WriteOptions options;
  options.include_screenshots = true;
  // With include_screenshots set, images are written to a screenshots folder. That folder is the
  // last returned path, and index.html is the first.
  const Paths paths = write_html(sessions, tmp / "export", false, options);
  const fs::path folder = tmp / "export_html";
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.front(), folder / "index.html");
  EXPECT_EQ(paths.back(), folder / "screenshots");
  for (const fs::path& p : paths) EXPECT_TRUE(fs::exists(p)) << p;
  for (const char* f : {"index.html", "assets/archive.js", "assets/archive.css", "data/sessions.js", "data/text/0.js",
                        "data/search/0.js", "sessions/0.html", "sessions/1.html"}) {
    EXPECT_TRUE(fs::is_regular_file(folder / f)) << f;
  }
  const std::string page = testing::read_file(folder / "sessions/0.html");
  // The stored title is escaped on the page, so its tags show as text.
  EXPECT_NE(page.find("<h1>Fix &lt;b&gt;migration&lt;/b&gt;</h1>"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  // The only script is the archive's own, which writes the times.
  EXPECT_EQ(page.find("<script"), page.find("<script src=\"../assets/archive.js\"></script>"));
  EXPECT_EQ(page.find("<script", page.find("<script") + 1), std::string::npos);
  // The page's content security policy allows scripts only from the page's own origin.
  EXPECT_NE(page.find("script-src 'self'"), std::string::npos);
  EXPECT_NE(page.find("<dt>Date</dt><dd><time datetime=\"2024-03-02T10:00:00Z\">2024-03-02 10:00 UTC</time>"),
            std::string::npos);
  EXPECT_NE(page.find("<code>ALTER TABLE</code>"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"model\">claude-x</span>"), std::string::npos);
  std::smatch img;
  // The image's file name is taken from the page and must exist on disk. Its alt text has the
  // quotes escaped.
  ASSERT_TRUE(
      std::regex_search(page, img, std::regex("<img src=\"\\.\\./screenshots/([^\"]+)\" alt=\"shot &quot;1&quot;\"")))
      << page;
  EXPECT_TRUE(fs::is_regular_file(folder / "screenshots" / img[1].str()));

  const std::string list = testing::read_file(folder / "data/sessions.js");
  // The list keeps the raw title because it is JSON data, not markup. The second row's millisecond
  // time is written in ISO form, and that session's prompt stands in as its title.
  EXPECT_NE(
      list.find(
          R"(["claude-code-cli","cli","/home/dev/app","Fix <b>migration</b>","2024-03-02T10:00:00Z",2,0,1,[],"2024-03",""])"),
      std::string::npos)
      << list;
  EXPECT_NE(list.find(R"(["cursor","cursor","","another question","2024-05-01T10:00:00Z",1,0,1,[],"2024-05",""])"),
            std::string::npos)
      << list;
  const std::string index = testing::read_file(folder / "index.html");
  // The month chart and the project filter carry their values as data attributes.
  EXPECT_NE(index.find("data-month=\"2024-03\""), std::string::npos);
  EXPECT_NE(index.find("data-project=\"/home/dev/app\""), std::string::npos);
  EXPECT_EQ(index.find("migration"), std::string::npos);  // titles reach the list only as data
}

// A session without a created time takes its first turn's; one the store
// deleted says since when; what the person typed is not read as Markdown.
TEST(HtmlArchive, SessionPagesShowTimesGoneMarksAndTypedText) {
  TempDir tmp;
  Session s{"copilot", "vscode", std::nullopt, std::nullopt, "c-1", std::nullopt, std::nullopt, {}};
  // The first turn's millisecond time becomes the session date. The second turn's time cannot be
  // read as a time.
  s.turns = {{"user", "open C:\\Users\\me\\.local *now*", "1714557600000", std::nullopt, {}},
             {"assistant", "Done: *now*", "yesterday", std::nullopt, {}}};
  // The gone time is shown by day only, both on the page and at the end of the list row.
  s.gone_since = "2026-02-03T04:05:06Z";
  write_html({s}, tmp / "export", false, {});
  const fs::path folder = tmp / "export_html";
  const std::string page = testing::read_file(folder / "sessions/0.html");
  EXPECT_NE(page.find("<p class=\"gone\">gone from source since 2026-02-03</p>"), std::string::npos) << page;
  EXPECT_NE(page.find("<dt>Date</dt><dd><time datetime=\"2024-05-01T10:00:00Z\">"), std::string::npos) << page;
  // The user turn goes through the typed renderer inside a "typed" div, so its backslashes and
  // asterisks stay as they are. The assistant turn goes through Markdown.
  EXPECT_NE(page.find("<div class=\"body typed\">open C:\\Users\\me\\.local *now*</div>"), std::string::npos) << page;
  EXPECT_NE(page.find("<p>Done: <em>now</em></p>"), std::string::npos) << page;
  // A turn time that reads as no time is shown as stored.
  EXPECT_NE(page.find("<time>yesterday</time>"), std::string::npos) << page;
  const std::string list = testing::read_file(folder / "data/sessions.js");
  EXPECT_NE(list.find(R"("2024-05-01T10:00:00Z",2,0,1,[],"2024-05","2026-02-03"])"), std::string::npos) << list;
}

// A session larger than a page is cut between turns into pages that link to
// each other; the list knows where each page's search text is, and that
// text is kept under the page's own name. Images are shown, never linked.
TEST(HtmlArchive, LongSessionsOpenInPages) {
  TempDir tmp;
  Session big{"claude-code-cli", "cli", std::nullopt, std::nullopt, "big", std::nullopt, std::nullopt, {}};
  const std::string filler(std::size_t{300} * 1024, 'x');
  for (int t = 0; t < 20; ++t) big.turns.push_back({"user", fmt::format("turn{} {}", t, filler), {}, {}, {}});
  // The last turn is short and carries the only image.
  big.turns.back().content = "lastword";
  big.turns.back().images.push_back(
      {"image/png", "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8/5+hHgAHggJ/PchI7wAAAABJRU5ErkJggg==",
       std::nullopt, "x"});
  Session small{"cursor", "cursor", std::nullopt, std::nullopt, "small", std::nullopt, std::nullopt, {}};
  small.turns.push_back({"user", "hello", {}, {}, {}});
  const Sessions sessions{big, small};
  WriteOptions options;
  options.include_screenshots = true;
  const Paths paths = write_html(sessions, tmp / "export", false, options);
  const fs::path folder = tmp / "export_html";

  std::vector<std::string> pages;
  for (const fs::path& p : paths) {
    // Session pages are the returned paths inside sessions/. A session's first page is named by
    // its index, and later pages add "-2", "-3" and so on.
    if (p.parent_path() == folder / "sessions") pages.push_back(p.filename().string());
  }
  // Twenty turns of 300 KiB: six turns to a page of at most 2 MiB.
  ASSERT_EQ(pages, (std::vector<std::string>{"0.html", "0-2.html", "0-3.html", "0-4.html", "1.html"}));
  size_t turns = 0;
  // These are the four pages of session 0. Each stays within 2 MiB, only pages after the first
  // link back, and only pages before the last link on. The page's own number is marked current
  // instead of linked.
  for (int p = 0; p < 4; ++p) {
    const std::string page = testing::read_file(folder / "sessions" / pages[static_cast<size_t>(p)]);
    EXPECT_LE(page.size(), size_t{2} << 20);
    // Turns are counted by their article tags across the pages, and all 20 must appear exactly
    // once.
    for (size_t at = page.find("<article"); at != std::string::npos; at = page.find("<article", at + 1)) ++turns;
    EXPECT_EQ(page.find("rel=\"prev\"") != std::string::npos, p > 0) << p;
    EXPECT_EQ(page.find("rel=\"next\"") != std::string::npos, p < 3) << p;
    EXPECT_NE(page.find(fmt::format("<span aria-current=\"page\">{}</span>", p + 1)), std::string::npos) << p;
  }
  EXPECT_EQ(turns, 20u);
  const std::string first = testing::read_file(folder / "sessions/0.html");
  EXPECT_NE(first.find("<a rel=\"next\" href=\"0-2.html\">"), std::string::npos);
  EXPECT_NE(first.find("<a href=\"0-4.html\">4</a>"), std::string::npos);
  const std::string last = testing::read_file(folder / "sessions/0-4.html");
  EXPECT_NE(last.find("<a rel=\"prev\" href=\"0-3.html\">"), std::string::npos);
  EXPECT_NE(last.find("<figure><img src=\"../screenshots/"), std::string::npos) << last;
  EXPECT_EQ(last.find("<a href=\"../screenshots"), std::string::npos);
  // A session that fits on one page has no page navigation.
  EXPECT_EQ(testing::read_file(folder / "sessions/1.html").find("class=\"pages\""), std::string::npos);

  // The last page's text is found under its own name in the file the list
  // gives for it.
  const std::string list = testing::read_file(folder / "data/sessions.js");
  std::smatch row;
  // The row ends with 20 turns, the first text file and its count, then one [file, pieces] pair
  // for each later page, then an empty month and gone field. Groups 3 and 4 are the last page's
  // pair.
  ASSERT_TRUE(
      std::regex_search(list, row, std::regex(R"(,20,(\d+),(\d+),\[\[\d+,\d+\],\[\d+,\d+\],\[(\d+),(\d+)\]\],"","")")))
      << list;
  const int file = std::stoi(row[3].str());
  const int pieces = std::stoi(row[4].str());
  // Six turns to a page put turns 18 and 19 on the fourth page. Its text therefore begins "turn18
  // " under the key "0-4".
  EXPECT_NE(testing::read_file(folder / "data/text" / fmt::format("{}.js", file)).find("\"0-4\":\"turn18 "),
            std::string::npos);
  // The last file of that page's pieces still holds the "0-4" key and the final turn's word.
  const std::string end = testing::read_file(folder / "data/text" / fmt::format("{}.js", file + pieces - 1));
  EXPECT_NE(end.find("\"0-4\":\""), std::string::npos);
  EXPECT_NE(end.find("lastword"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::writers
