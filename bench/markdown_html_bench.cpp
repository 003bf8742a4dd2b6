// Chat Markdown rendered for the browsable archive, on text that is mostly
// markup: links kept and refused, images, emphasis, code, tables, entities.
//   markdown_html_bench [MB] [passes]
// Prints the archive's renderer next to md4c's own HTML renderer over the
// same text, which does no safety work and is the floor.
#include <fmt/format.h>
#include <md4c-html.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "writers/html_text.h"

using namespace quorvel;

namespace {

// Two texts of the same markup: one whose addresses all stay live, and one
// where links are refused and images made inert as well.
constexpr std::string_view kLiveBlock =
    "## Step *one* of **many**\n\n"
    "See [the docs](https://example.com/a?b=1&c=2 \"Docs\"), [mail](mailto:me@example.com), "
    "[here](#part) and <https://x.org/y>.\n"
    "Entities &amp; &rsquo; &#8212; &copy; and `inline <code>` with ~~strike~~ and www.example.com.\n\n"
    "| a | b |\n|:--|--:|\n| [x](http://x) | `y` |\n\n"
    "```cpp\nint x = a < b && c > d;\n```\n\n"
    "- [x] done\n- [ ] open with <b>tag</b>\n\n"
    "> quote with [link](https://q.example/\"q\")\n\n";
constexpr std::string_view kInertBlock =
    "An image ![chart *bold*](https://example.com/chart.png \"t\") and ![data](data:image/png;base64,AAAA), "
    "[bad](javascript:alert(1)) and [local](../../etc/passwd).\n\n";

std::string generate(size_t bytes, bool inert) {
  std::string out;
  while (out.size() < bytes) {
    out += kLiveBlock;
    if (inert) out += kInertBlock;
  }
  return out;
}

void append_output(const MD_CHAR* text, MD_SIZE size, void* out) { static_cast<std::string*>(out)->append(text, size); }

// The fastest of the passes: on a shared machine the slower ones measure
// the other work.
template <typename F>
double fastest(int passes, F&& f) {
  double best = 0;
  for (int i = 0; i < passes; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (i == 0 || took < best) best = took;
  }
  return best;
}

void run(std::string_view name, const std::string& markdown, int passes) {
  std::string out;
  out.reserve(markdown.size() * 3);
  const double archive = fastest(passes, [&] {
    out.clear();
    writers::append_markdown_html(out, markdown);
  });
  const size_t archive_bytes = out.size();
  const double floor = fastest(passes, [&] {
    out.clear();
    md_html(markdown.data(), static_cast<MD_SIZE>(markdown.size()), append_output, &out,
            MD_DIALECT_GITHUB | MD_FLAG_NOHTML, 0);
  });
  const double mb = static_cast<double>(markdown.size()) / 1e6;
  fmt::print("{}: {:.1f} MB of Markdown, fastest of {} passes\n", name, mb, passes);
  fmt::print("  {:<24} {:>8.4f} s {:>7.1f} MB out {:>7.1f} MB/s\n", "append_markdown_html", archive,
             static_cast<double>(archive_bytes) / 1e6, mb / archive);
  fmt::print("  {:<24} {:>8.4f} s {:>7.1f} MB out {:>7.1f} MB/s\n", "md_html alone (floor)", floor,
             static_cast<double>(out.size()) / 1e6, mb / floor);
}

}  // namespace

int main(int argc, char** argv) {
  const double mb = argc > 1 ? std::atof(argv[1]) : 3.0;
  const int passes = std::max(1, argc > 2 ? std::atoi(argv[2]) : 15);
  const auto bytes = static_cast<size_t>(mb * 1e6);
  run("links kept", generate(bytes, false), passes);
  run("links refused, images", generate(bytes, true), passes);
  return 0;
}
