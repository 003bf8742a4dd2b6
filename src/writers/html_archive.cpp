// The browsable archive: a folder that opens from disk in a browser, with a
// list of every session, filters, a search over an index built here, charts
// drawn here, and one page per session. Pages and data files are written as
// the sessions go by; what stays in memory until the end is the charts'
// counts, and the search index's words go to a temporary file as they grow.
#include "writers/html_archive.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <string_view>
#include <thread>
#include <vector>

#include "model/json.h"
#include "model/text.h"
#include "model/titles.h"
#include "writers/common.h"
#include "writers/formats.h"
#include "writers/html_text.h"
#include "writers/output_file.h"
#include "writers/writers.h"

namespace quorvel::writers {

namespace fs = std::filesystem;

namespace {

// Text for the search's context is cut into script files of about this size,
// so that showing a match loads a little of the history, not all of it.
constexpr size_t kTextChunkBytes = size_t{128} << 10;
// A session whose page would be larger than this is cut into pages of about
// this size, between turns. Browsers lay a page out whole before it can be
// used, and the time grows faster than the size: headless Chromium, on a
// busy two-core machine, loads a page of this size of dense Markdown in
// about two seconds, where a 19 MB page took about a minute and a 71 MB one
// did not open in five.
constexpr size_t kPageBytes = size_t{2} << 20;
constexpr size_t kTopProjects = 12;

struct RoleLabel {
  std::string_view role, label;
};
constexpr RoleLabel kRoleLabels[] = {
    {"user", "You"}, {"assistant", "Assistant"}, {"system", "System"}, {"tool", "Tool"}};

std::string_view role_label(std::string_view role) {
  for (const RoleLabel& r : kRoleLabels) {
    if (r.role == role) return r.label;
  }
  return role;
}

bool present(const std::optional<std::string>& v) { return v && !v->empty(); }

}  // namespace

std::string display_title(const Session& session, const WriteOptions& options) {
  std::string scratch;
  if (present(session.title)) {
    std::string t = title_from_text(shown(*session.title, options, scratch));
    if (!t.empty()) return t;
  }
  if (const Turn* typed = first_typed_turn(session)) return title_from_text(shown(typed->content, options, scratch));
  return visible_controls(shown(session.session_id, options, scratch));
}

std::string iso_utc(Instant at) {
  using namespace std::chrono;
  const sys_seconds t = floor<seconds>(sys_time<microseconds>(microseconds(at)));
  const sys_days day = floor<days>(t);
  const year_month_day ymd(day);
  const hh_mm_ss hms(t - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

std::string chart_month(std::optional<Instant> at, Instant now) {
  if (!at) return {};
  const std::string month = iso_utc(*at).substr(0, 7);
  // ISO months of four-digit years compare as text.
  if (month < kFirstChartMonth || *at > now || month.size() != 7) return std::string(kOddDates);
  return month;
}

namespace {

// "<n>.html" for a session's first page, "<n>-2.html", "<n>-3.html", ...
// for the next: the script of the index builds the same names, and the
// search text of each page is kept under the name without ".html".
std::string session_page_key(size_t n, size_t page) {
  return page == 0 ? std::to_string(n) : fmt::format("{}-{}", n, page + 1);
}
std::string session_page_name(size_t n, size_t page) { return session_page_key(n, page) + ".html"; }

void page_head(std::string& out, std::string_view title, std::string_view root) {
  out.append(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"referrer\" content=\"no-referrer\">\n");
  out.append("<title>");
  append_html_escaped(out, title);
  out.append(" \u2014 Quorvel archive</title>\n<link rel=\"stylesheet\" href=\"");
  out.append(root).append("assets/archive.css\">\n");
}

void meta_item(std::string& out, std::string_view name, std::string_view value) {
  out.append("<div><dt>").append(name).append("</dt><dd>");
  append_html_escaped(out, visible_controls(value));
  out.append("</dd></div>");
}

// A moment the page's script writes in the reader's time zone; in UTC
// until it does, or where it does not run.
void append_time(std::string& b, Instant at) {
  const std::string iso = iso_utc(at);
  b.append("<time datetime=\"").append(iso).append("\">");
  b.append(iso.substr(0, 10)).append(" ").append(iso.substr(11, 5)).append(" UTC</time>");
}

// "YYYY-MM-DD" of a gone-from-source time, as it was stored.
std::string gone_day(const Session& s) {
  return present(s.gone_since) ? visible_controls(std::string_view(*s.gone_since).substr(0, 10)) : std::string();
}

void append_turn(std::string& b, const Turn& turn, size_t t, const ImageMap& images, const WriteOptions& options,
                 std::string& scratch) {
  const std::string role = visible_controls(turn.role);
  b.append("<article class=\"turn ");
  b.append(turn.role == "user" || turn.role == "assistant" ? turn.role : std::string("other"));
  b.append("\" id=\"t").append(std::to_string(t + 1)).append("\">\n<div class=\"turn-head\"><span class=\"role\">");
  append_html_escaped(b, role_label(role));
  b.append("</span>");
  if (present(turn.timestamp)) {
    b.append(" ");
    if (const std::optional<Instant> at = parse_stored_time(*turn.timestamp)) {
      append_time(b, *at);
    } else {
      b.append("<time>");
      append_html_escaped(b, visible_controls(*turn.timestamp));
      b.append("</time>");
    }
  }
  if (present(turn.model)) {
    b.append(" <span class=\"model\">");
    append_html_escaped(b, visible_controls(*turn.model));
    b.append("</span>");
  }
  // What the person typed is shown as typed: read as Markdown, a Windows
  // path loses its backslashes and an address with "@" becomes a mail link.
  if (turn.role == "user") {
    b.append("</div>\n<div class=\"body typed\">");
    append_typed_html(b, shown(turn.content, options, scratch));
    b.append("</div>\n");
  } else {
    b.append("</div>\n<div class=\"body\">\n");
    append_markdown_html(b, shown(turn.content, options, scratch));
    b.append("</div>\n");
  }
  const SavedImages* saved = saved_for(&images, t);
  static const SavedImages kNone;
  for (const SavedImage& img : saved ? *saved : kNone) {
    // Shown in place, never linked: a chat's image opened as a page of its
    // own would be outside this page's policy. Saved names are made of safe
    // characters; escaping keeps it so.
    b.append("<figure><img src=\"../screenshots/");
    append_html_escaped(b, img.file);
    b.append("\" alt=\"");
    append_html_escaped(b, visible_controls(img.image->alt ? shown(*img.image->alt, options, scratch) : img.file));
    b.append("\" loading=\"lazy\"></figure>\n");
  }
  const size_t unsaved = turn.images.size() - (saved ? saved->size() : 0);
  if (unsaved > 0) {
    b.append(options.include_screenshots
                 ? fmt::format("<p class=\"note\">{} image{} could not be saved: the file is missing, unreadable or "
                               "unsafe (the run log names each).</p>\n",
                               unsaved, unsaved == 1 ? "" : "s")
                 : fmt::format("<p class=\"note\">{} image{} not saved (ask for screenshots to keep them).</p>\n",
                               unsaved, unsaved == 1 ? "" : "s"));
  }
  b.append("</article>\n");
}

// The turn each page of the session begins with: a new page once the
// turns so far fill kPageBytes. Measuring renders every turn once more, so
// a session far below the size is one page unmeasured: eight bytes of HTML
// for each byte of text is more than escaped Markdown usually grows by, and
// a page somewhat over the size still opens.
std::vector<size_t> page_starts(const Session& s, const ImageMap& images, const WriteOptions& options) {
  constexpr size_t kGrowth = 8;
  constexpr size_t kTurnBytes = 1024;
  size_t bound = 0;
  for (const Turn& turn : s.turns) bound += turn.content.size() * kGrowth + kTurnBytes * (1 + turn.images.size());
  if (bound <= kPageBytes) return {0};
  std::vector<size_t> starts{0};
  std::string scratch;
  std::string html;
  size_t page = 0;
  for (size_t t = 0; t < s.turns.size(); ++t) {
    html.clear();
    append_turn(html, s.turns[t], t, images, options, scratch);
    if (page > 0 && page + html.size() > kPageBytes) {
      starts.push_back(t);
      page = 0;
    }
    page += html.size();
  }
  return starts;
}

// The links between the pages of one session: previous, each page's
// number, next.
void page_links(std::string& b, size_t n, size_t page, size_t pages) {
  if (pages <= 1) return;
  b.append("<nav class=\"pages\" aria-label=\"Pages\">");
  if (page > 0) {
    b.append("<a rel=\"prev\" href=\"").append(session_page_name(n, page - 1)).append("\">\u2190 Previous</a> ");
  }
  for (size_t p = 0; p < pages; ++p) {
    if (p == page) {
      b.append(fmt::format("<span aria-current=\"page\">{}</span> ", p + 1));
    } else {
      b.append(fmt::format("<a href=\"{}\">{}</a> ", session_page_name(n, p), p + 1));
    }
  }
  if (page + 1 < pages) {
    b.append("<a rel=\"next\" href=\"").append(session_page_name(n, page + 1)).append("\">Next \u2192</a>");
  }
  b.append("</nav>\n");
}

// Writes the session's pages into `dir` and returns their paths; `starts`
// is the first turn of each page.
Paths write_session_pages(const Session& s, size_t n, std::string_view title, const ImageMap& images,
                          const std::vector<size_t>& starts, const fs::path& dir, const WriteOptions& options) {
  Paths paths;
  std::string scratch;
  for (size_t page = 0; page < starts.size(); ++page) {
    paths.push_back(dir / session_page_name(n, page));
    OutputFile out(paths.back(), OutputFile::Lines::Binary);
    std::string& b = out.buffer();
    page_head(b, title, "../");
    // Only the archive's own script runs on a session page (it writes the
    // times in the reader's time zone): the policy forbids every other, so
    // a fault in the escaping below still could not run one.
    b.append(
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'self'; "
        "style-src 'self'; img-src 'self'\">\n<script src=\"../assets/archive.js\"></script>\n</head>\n"
        "<body class=\"session-page\">\n<nav><a href=\"../index.html\">\u2190 All sessions</a></nav>\n<header>\n<h1>");
    append_html_escaped(b, title);
    b.append("</h1>\n");
    if (const std::string gone = gone_day(s); !gone.empty()) {
      b.append("<p class=\"gone\">gone from source since ");
      append_html_escaped(b, gone);
      b.append("</p>\n");
    }
    b.append("<dl class=\"meta\">");
    meta_item(b, "Source", s.source);
    meta_item(b, "Editor", s.editor);
    if (present(s.workspace)) meta_item(b, "Project", shown(*s.workspace, options, scratch));
    if (const std::optional<Instant> at = session_time_of(s)) {
      b.append("<div><dt>Date</dt><dd>");
      append_time(b, *at);
      b.append("</dd></div>");
    }
    meta_item(b, "Turns", std::to_string(s.turns.size()));
    meta_item(b, "Session", shown(s.session_id, options, scratch));
    if (starts.size() > 1) meta_item(b, "Page", fmt::format("{} of {}", page + 1, starts.size()));
    b.append("</dl>\n</header>\n");
    page_links(b, n, page, starts.size());
    b.append("<main>\n");
    const size_t end = page + 1 < starts.size() ? starts[page + 1] : s.turns.size();
    for (size_t t = starts[page]; t < end; ++t) {
      append_turn(b, s.turns[t], t, images, options, scratch);
      out.flush_if_full();
    }
    b.append("</main>\n");
    page_links(b, n, page, starts.size());
    b.append("</body>\n</html>\n");
    out.commit();
  }
  return paths;
}

// The text the search shows its matches in: the turns of one page one
// after another.
std::string search_text(const Session& s, size_t first, size_t end, const WriteOptions& options) {
  std::string text;
  std::string scratch;
  for (size_t t = first; t < end; ++t) {
    if (!text.empty()) text.push_back('\n');
    append_visible_controls(text, shown(s.turns[t].content, options, scratch));
  }
  return text;
}

// Where a piece of at most `limit` bytes of the text ends: after the last
// line break or space in its second half, so that no word is cut, else on
// a character boundary.
size_t piece_end(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text.size();
  const size_t space = text.substr(0, limit).find_last_of("\n ");
  if (space != std::string_view::npos && space >= limit / 2) return space + 1;
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut > 0 ? cut : limit;
}

// The search's text as script files of about kTextChunkBytes each,
// qv.text(file, {"page": "text", ...}), pages named as session_page_key
// does, so that showing a match loads a little of the history and tells
// which page holds it. Pages share a file while they fit; a longer page's
// text is cut into pieces that fill files of their own, numbered one after
// another.
class TextFiles {
 public:
  using Sink = std::function<void(const fs::path&, std::string_view)>;
  TextFiles(fs::path dir, Sink sink) : dir_(std::move(dir)), sink_(std::move(sink)) { open(); }

  struct Place {
    size_t file, pieces;
  };
  Place add(std::string_view key, std::string_view text) {
    Place place{0, 0};
    do {
      const size_t end = piece_end(text, kTextChunkBytes);
      quoted_.clear();
      json::append_quoted(quoted_, text.substr(0, end));
      text.remove_prefix(end);
      if (!empty_ && js_.size() + quoted_.size() > kTextChunkBytes) next();
      if (place.pieces++ == 0) place.file = number_;
      if (!empty_) js_.push_back(',');
      empty_ = false;
      json::append_quoted(js_, key);
      js_.append(":").append(quoted_);
      if (!text.empty() || js_.size() >= kTextChunkBytes) next();
    } while (!text.empty());
    return place;
  }

  void finish() {
    if (!empty_) close();
  }

 private:
  void open() {
    js_.assign("qv.text(").append(std::to_string(number_)).append(", {");
    empty_ = true;
  }
  void close() {
    js_.append("});\n");
    sink_(dir_ / (std::to_string(number_) + ".js"), js_);
    ++number_;
  }
  void next() {
    close();
    open();
  }

  fs::path dir_;
  Sink sink_;
  std::string js_;
  std::string quoted_;
  size_t number_ = 0;
  bool empty_ = true;
};

// A colour for each source, in the order the charts first meet them.
constexpr std::string_view kPalette[] = {"#4e79a7", "#f28e2b", "#e15759", "#76b7b2", "#59a14f", "#edc948",
                                         "#b07aa1", "#ff9da7", "#9c755f", "#bab0ac", "#1f77b4", "#d62728"};

struct Charts {
  std::vector<std::string> sources;                       // in first-seen order
  std::map<std::string, std::map<size_t, size_t>> month;  // month -> source index -> sessions
  std::map<size_t, size_t> odd;                           // source index -> sessions at odd dates
  std::map<std::string, size_t> projects;                 // project -> sessions
};

std::string_view colour(size_t source) { return kPalette[source % std::size(kPalette)]; }

// Axis labels are 10px text (svg text.axis in the style sheet); this is a
// generous width for one of their characters, so that labels kept that far
// apart never touch.
constexpr int kAxisCharPx = 7;
constexpr int kLabelGapPx = 4;
constexpr std::string_view kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Months from one month label to the next, the first that leaves room: each
// divides a year, so the labels fall on the same months every year.
constexpr int kMonthSteps[] = {1, 2, 3, 6, 12};

// The room a label takes on the axis, the gap after it included.
int label_room(std::string_view text) { return static_cast<int>(text.size()) * kAxisCharPx + kLabelGapPx; }

// Months since the year 0 of a "YYYY-MM" text, and back.
int month_number(std::string_view m) {
  int year = 0;
  for (char c : m.substr(0, 4)) year = year * 10 + (c - '0');
  return year * 12 + (m[5] - '0') * 10 + (m[6] - '0') - 1;
}
std::string month_text(int n) { return fmt::format("{:04}-{:02}", n / 12, n % 12 + 1); }

struct MonthSlot {
  std::string month;
  const std::map<size_t, size_t>* by;  // source index -> sessions; null for a month without any
};

// The axis under the bars, in two rows: month names every few months, as
// often as they have room, and each year where it begins. A label that would
// touch the one before it is left out (the first bar's year yields to the
// next year's); every bar's tooltip names its month in full.
void month_labels(std::string& out, const std::vector<MonthSlot>& slots, int x0, int pitch, int y) {
  int step = kMonthSteps[std::size(kMonthSteps) - 1];
  for (int s : kMonthSteps) {
    if (s * pitch >= label_room("Mmm")) {
      step = s;
      break;
    }
  }
  auto label = [&](int x, int row_y, std::string_view text) {
    out.append(fmt::format("<text x=\"{}\" y=\"{}\" class=\"axis\">{}</text>", x, row_y, text));
  };
  // Clicks go through the labels to the bars' hit areas.
  out.append("<g class=\"labels\" pointer-events=\"none\">");
  int free_x = 0;
  for (size_t i = 0; i < slots.size(); ++i) {
    const int month = month_number(slots[i].month) % 12;
    const int x = x0 + static_cast<int>(i) * pitch;
    if (month % step != 0 || x < free_x) continue;
    label(x, y, kMonthNames[month]);
    free_x = x + label_room(kMonthNames[month]);
  }
  free_x = 0;
  for (size_t i = 0; i < slots.size(); ++i) {
    const std::string_view year = std::string_view(slots[i].month).substr(0, 4);
    const int x = x0 + static_cast<int>(i) * pitch;
    if ((i > 0 && year == std::string_view(slots[i - 1].month).substr(0, 4)) || x < free_x) continue;
    if (i == 0) {
      size_t next = 1;
      while (next < slots.size() && std::string_view(slots[next].month).substr(0, 4) == year) ++next;
      if (next < slots.size() && x0 + static_cast<int>(next) * pitch < x + label_room(year)) continue;
    }
    label(x, y + 13, year);
    free_x = x + label_room(year);
  }
  out.append("</g>");
}

void months_svg(std::string& out, const Charts& c) {
  if (c.month.empty() && c.odd.empty()) return;
  // Every month from the first to the last, so that the axis is time; the
  // months lie between kFirstChartMonth and now, so the axis stays short.
  std::vector<MonthSlot> slots;
  if (!c.month.empty()) {
    const int first = month_number(c.month.begin()->first);
    const int last = month_number(c.month.rbegin()->first);
    auto it = c.month.begin();
    for (int m = first; m <= last; ++m) {
      std::string name = month_text(m);
      const std::map<size_t, size_t>* by = nullptr;
      if (it != c.month.end() && it->first == name) by = &(it++)->second;
      slots.push_back({std::move(name), by});
    }
  }
  const size_t months = slots.size();
  if (!c.odd.empty()) slots.push_back({std::string(kOddDates), &c.odd});
  size_t most = 1;
  for (const MonthSlot& slot : slots) {
    size_t total = 0;
    for (const auto& [src, n] : slot.by ? *slot.by : std::map<size_t, size_t>()) total += n;
    most = std::max(most, total);
  }
  constexpr int kHeight = 110;
  constexpr int kTop = 10;
  constexpr int kLeft = 36;
  const int bar = std::max(4, std::min(28, 900 / static_cast<int>(slots.size())));
  const int pitch = bar + 2;
  // The odd dates stand apart, beyond the room of the last month's labels.
  const int odd_x = kLeft + static_cast<int>(months) * pitch + (months > 0 ? label_room("0000") : 0);
  auto x_of = [&](size_t i) { return i < months ? kLeft + static_cast<int>(i) * pitch : odd_x; };
  // Room on the right for a label under the last bar.
  const int width = c.odd.empty() ? odd_x : odd_x + std::max(bar, label_room("odd dates"));
  out.append(fmt::format(
      "<figure class=\"chart\"><figcaption>Sessions per month, by source (click a month to filter)</figcaption>"
      "<svg id=\"months\" role=\"img\" aria-label=\"Sessions per month\" width=\"{}\" height=\"{}\" "
      "viewBox=\"0 0 {} {}\">",
      width, kHeight + 44, width, kHeight + 44));
  out.append(fmt::format("<text x=\"0\" y=\"{}\" class=\"axis\">{}</text>", kTop + 8, most));
  for (size_t i = 0; i < slots.size(); ++i) {
    if (!slots[i].by) continue;
    const std::string& m = slots[i].month;
    const std::map<size_t, size_t>& by = *slots[i].by;
    const int x = x_of(i);
    double y = kTop + kHeight;
    size_t total = 0;
    for (const auto& [src, n] : by) total += n;
    out.append("<g class=\"month\" data-month=\"").append(m).append("\"><title>");
    out.append(m == kOddDates ? fmt::format("odd dates (before {} or in the future)", kFirstChartMonth.substr(0, 4))
                              : m);
    out.append(fmt::format(": {} session{}", total, total == 1 ? "" : "s"));
    for (const auto& [src, n] : by) {
      out.append("\n");
      append_html_escaped(out, c.sources[src]);
      out.append(fmt::format(": {}", n));
    }
    out.append("</title>");
    out.append(
        fmt::format("<rect class=\"hit\" x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\"/>", x, kTop, bar, kHeight + 20));
    for (const auto& [src, n] : by) {
      const double h = static_cast<double>(n) * kHeight / static_cast<double>(most);
      y -= h;
      out.append(fmt::format("<rect x=\"{}\" y=\"{:.1f}\" width=\"{}\" height=\"{:.1f}\" fill=\"{}\"/>", x, y, bar, h,
                             colour(src)));
    }
    out.append("</g>");
  }
  month_labels(out, std::vector<MonthSlot>(slots.begin(), slots.begin() + static_cast<std::ptrdiff_t>(months)), kLeft,
               pitch, kTop + kHeight + 15);
  if (!c.odd.empty()) {
    out.append(fmt::format("<text x=\"{}\" y=\"{}\" class=\"axis odd\">odd dates</text>", odd_x, kTop + kHeight + 15));
  }
  out.append("</svg><div class=\"legend\">");
  for (size_t s = 0; s < c.sources.size(); ++s) {
    // A drawn swatch, not a styled one: the page's policy refuses style
    // attributes.
    out.append("<span><svg class=\"swatch\" width=\"10\" height=\"10\"><rect width=\"10\" height=\"10\" fill=\"")
        .append(colour(s))
        .append("\"/></svg>");
    append_html_escaped(out, c.sources[s]);
    out.append("</span>");
  }
  out.append("</div></figure>\n");
}

void projects_svg(std::string& out, const Charts& c) {
  std::vector<std::pair<size_t, std::string_view>> top;
  for (const auto& [p, n] : c.projects) top.emplace_back(n, p);
  std::sort(top.begin(), top.end(),
            [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
  if (top.size() > kTopProjects) top.resize(kTopProjects);
  if (top.empty()) return;
  constexpr int kRow = 16;
  constexpr int kLabel = 260;
  constexpr int kBars = 240;
  const size_t most = top.front().first;
  out.append(fmt::format(
      "<figure class=\"chart\"><figcaption>Top projects (click one to filter)</figcaption>"
      "<svg id=\"projects\" role=\"img\" aria-label=\"Top projects\" width=\"{}\" height=\"{}\" viewBox=\"0 0 {} {}\">",
      kLabel + kBars + 60, top.size() * kRow + 4, kLabel + kBars + 60, top.size() * kRow + 4));
  int y = 2;
  for (const auto& [n, p] : top) {
    const std::string name = visible_controls(p);
    // The whole path in the tooltip and the data, its end on the label.
    std::string shown = name;
    if (shown.size() > 40) shown = "\u2026" + title_from_text(std::string_view(shown).substr(shown.size() - 38));
    const double w = static_cast<double>(n) * kBars / static_cast<double>(most);
    out.append("<g class=\"project\" data-project=\"");
    append_html_escaped(out, name);
    out.append("\"><title>");
    append_html_escaped(out, name);
    out.append(fmt::format(": {} session{}</title>", n, n == 1 ? "" : "s"));
    out.append(fmt::format("<rect class=\"hit\" x=\"0\" y=\"{}\" width=\"{}\" height=\"{}\"/>", y, kLabel + kBars + 60,
                           kRow - 2));
    out.append(fmt::format("<text x=\"{}\" y=\"{}\" class=\"label\" text-anchor=\"end\">", kLabel - 6, y + 11));
    append_html_escaped(out, shown);
    out.append(fmt::format("</text><rect x=\"{}\" y=\"{}\" width=\"{:.1f}\" height=\"{}\" fill=\"#4e79a7\"/>", kLabel,
                           y, std::max(w, 1.0), kRow - 4));
    out.append(fmt::format("<text x=\"{:.1f}\" y=\"{}\" class=\"axis\">{}</text></g>", kLabel + w + 4, y + 11, n));
    y += kRow;
  }
  out.append("</svg></figure>\n");
}

void write_index(const fs::path& path, const Charts& charts, size_t sessions) {
  OutputFile out(path, OutputFile::Lines::Binary);
  std::string& b = out.buffer();
  page_head(b, "All sessions", "");
  b.append(
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'self'; "
      "style-src 'self'; img-src 'self'\">\n");
  b.append("<script src=\"assets/archive.js\"></script>\n");
  b.append("<script src=\"data/sessions.js\"></script>\n</head>\n<body class=\"index-page\">\n");
  b.append(
      fmt::format("<header><h1>AI chat archive</h1><p class=\"sub\">{} session{} \u00b7 written by Quorvel on {}</p>"
                  "</header>\n",
                  sessions, sessions == 1 ? "" : "s", datetime_now_str()));
  // The search first: the charts below it are an overview, the list the
  // answer, and both stay in reach of the box.
  b.append(
      "<section class=\"controls\">"
      "<input id=\"q\" type=\"search\" placeholder=\"Search: word starts, &quot;a phrase&quot;, -word leaves out\" "
      "autocomplete=\"off\" autofocus>"
      "<select id=\"source\"><option value=\"\">All sources</option></select>"
      "<select id=\"project\"><option value=\"\">All projects</option></select>"
      "<button id=\"clear\" type=\"button\">Clear filters</button>"
      "<span id=\"status\" role=\"status\"></span></section>\n");
  b.append("<section class=\"charts\">\n");
  months_svg(b, charts);
  projects_svg(b, charts);
  b.append("</section>\n");
  b.append(
      "<table id=\"list\"><thead><tr><th>Date</th><th>Source</th><th>Project</th><th>Title</th>"
      "<th class=\"num\">Turns</th></tr></thead><tbody></tbody></table>\n"
      "<p><button id=\"more\" type=\"button\" hidden>Show more</button></p>\n"
      "<noscript><p>The list, the filters and the search need JavaScript; each session's page opens without it, "
      "from the sessions folder.</p></noscript>\n</body>\n</html>\n");
  out.commit();
}

void write_asset(const fs::path& path, std::string_view bytes) {
  OutputFile out(path, OutputFile::Lines::Binary);
  out.write(bytes);
  out.commit();
}

}  // namespace

Paths write_html(const Sessions& sessions, const fs::path& base, bool /*merged*/, const WriteOptions& options) {
  const fs::path folder = *own_folder(*find_format("html"), base);
  const fs::path pages = folder / "sessions";
  const fs::path data = folder / "data";
  const fs::path text_dir = data / "text";
  const fs::path search_dir = data / "search";
  const fs::path assets = folder / "assets";
  const fs::path shots = folder / kScreenshots;
  for (const fs::path& dir : {folder, pages, data, text_dir, search_dir, assets}) make_dirs(dir);

  // Every file written, so that the run's README can count them.
  Paths paths;
  auto write_file = [&paths](const fs::path& path, std::string_view bytes) {
    write_asset(path, bytes);
    paths.push_back(path);
  };
  write_file(assets / "archive.css", html_archive_css());
  write_file(assets / "archive.js", html_archive_js());

  // The index takes every word of every session: it is built on a thread of
  // its own while the pages are written. It reads the sessions only, so the
  // shards are the same as when built in line. Masked secrets are not found
  // by their words either.
  SearchIndex index(search_dir / "postings");
  std::exception_ptr index_failure;
  std::jthread indexer([&](const std::stop_token& stop) {
    try {
      std::string scratch;
      for (const Session& s : sessions) {
        if (stop.stop_requested()) return;
        index.begin_session();
        if (present(s.title)) index.add_text(shown(*s.title, options, scratch));
        for (const Turn& t : s.turns) index.add_text(shown(t.content, options, scratch));
      }
    } catch (...) {
      index_failure = std::current_exception();
    }
  });
  Charts charts;
  std::map<std::string, size_t> source_ids;
  const Instant now =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();

  // The list is written as the pages are; the rows never sit in memory.
  OutputFile list(data / "sessions.js", OutputFile::Lines::Binary);
  list.write("qv.sessions([\n");
  TextFiles texts(text_dir, write_file);

  for (size_t n = 0; n < sessions.size(); ++n) {
    const Session& s = sessions[n];
    ImageMap images;
    if (options.include_screenshots) images = session_images(s, shots, options);
    const std::string title = display_title(s, options);
    const std::vector<size_t> starts = page_starts(s, images, options);
    for (fs::path& page : write_session_pages(s, n, title, images, starts, pages, options)) {
      paths.push_back(std::move(page));
    }

    std::string scratch;
    // Where each page's text is: its first file and how many pieces.
    std::vector<TextFiles::Place> text;
    for (size_t p = 0; p < starts.size(); ++p) {
      const size_t end = p + 1 < starts.size() ? starts[p + 1] : s.turns.size();
      text.push_back(texts.add(session_page_key(n, p), search_text(s, starts[p], end, options)));
    }

    const std::string project = s.workspace ? visible_controls(shown(*s.workspace, options, scratch)) : std::string();
    std::string& l = list.buffer();
    l.append(n == 0 ? "[" : ",[");
    json::append_quoted(l, visible_controls(s.source));
    l.push_back(',');
    json::append_quoted(l, visible_controls(s.editor));
    l.push_back(',');
    json::append_quoted(l, project);
    l.push_back(',');
    json::append_quoted(l, title);
    l.push_back(',');
    const std::optional<Instant> at = session_time_of(s);
    json::append_quoted(l, at ? iso_utc(*at) : std::string());
    l.append(fmt::format(",{},{},{}", s.turns.size(), text[0].file, text[0].pieces));
    // The later pages' text, [file, pieces] each.
    l.append(",[");
    for (size_t p = 1; p < text.size(); ++p) {
      l.append(fmt::format("{}[{},{}]", p > 1 ? "," : "", text[p].file, text[p].pieces));
    }
    const std::string month = chart_month(at, now);
    l.append("],\"").append(month).append("\",");
    json::append_quoted(l, gone_day(s));
    l.append("]\n");
    list.flush_if_full();

    auto [it, added] = source_ids.try_emplace(s.source, charts.sources.size());
    if (added) charts.sources.push_back(visible_controls(s.source));
    if (month == kOddDates) {
      ++charts.odd[it->second];
    } else if (!month.empty()) {
      ++charts.month[month][it->second];
    }
    if (!project.empty()) ++charts.projects[project];
  }
  texts.finish();
  indexer.join();
  if (index_failure) std::rethrow_exception(index_failure);

  for (fs::path& shard : index.write(search_dir)) paths.push_back(std::move(shard));
  // The first word of each shard, so that a query finds the shards that
  // hold the words it starts.
  std::string& l = list.buffer();
  l.append("], {\"shards\": [");
  for (size_t n = 0; n < index.shard_starts().size(); ++n) {
    if (n > 0) l.push_back(',');
    json::append_quoted(l, index.shard_starts()[n]);
  }
  l.append("]});\n");
  list.commit();
  paths.push_back(list.path());
  write_index(folder / "index.html", charts, sessions.size());
  paths.insert(paths.begin(), folder / "index.html");
  if (options.include_screenshots && is_folder(shots)) paths.push_back(shots);
  return paths;
}

}  // namespace quorvel::writers
