// The archive's style sheet and script, written into its assets folder. The
// script builds every element from data with textContent: no text from a
// chat is ever parsed as HTML. Data comes in as script files, because a page
// opened from disk may not fetch its neighbours.
#include <string_view>

#include "writers/html_archive.h"

namespace quorvel::writers {

namespace {

// The style sheet as one raw string literal; its delimiter CSS means only the sequence )CSS" ends
// it, so any quote or parenthesis inside is kept as text. Colours are custom properties set in
// :root and set again under prefers-color-scheme: dark, so a theme change touches only those
// variables. Several selectors match what the script builds: .snippet, mark and .gone come from
// its el() calls, td.when and td.num from render(), and svg g.on is the class markCharts() toggles
// on the chosen month. The .ctl rule sets the element's own text to size zero and shows its
// data-abbr attribute in its place.
constexpr std::string_view kCss = R"CSS(:root { color-scheme: light dark; --fg: #1d1d1f; --bg: #fff; --muted: #6b6b70;
  --line: #e3e3e8; --accent: #2f6fdf; --code: #f5f5f7; --user: #eef4ff; }
@media (prefers-color-scheme: dark) { :root { --fg: #e8e8ea; --bg: #17171a; --muted: #9a9aa0; --line: #2e2e33;
  --accent: #7aa7ff; --code: #222227; --user: #1d2433; } }
* { box-sizing: border-box; }
body { font: 15px/1.5 system-ui, -apple-system, "Segoe UI", sans-serif; color: var(--fg); background: var(--bg);
  margin: 0 auto; max-width: 1200px; padding: 1rem 1.5rem 4rem; }
h1 { font-size: 1.5rem; margin: .5rem 0; overflow-wrap: anywhere; }
.sub { color: var(--muted); margin-top: 0; }
a { color: var(--accent); }
a:not([href]) { color: inherit; text-decoration: underline dotted; }
.charts { display: flex; gap: 1.5rem; align-items: flex-start; margin-bottom: .5rem; }
.chart { margin: 0; overflow-x: auto; max-width: 100%; min-width: 0; flex: 0 1 auto; }
@media (max-width: 900px) { .charts { flex-wrap: wrap; } }
.chart figcaption { color: var(--muted); font-size: .85rem; margin-bottom: .25rem; }
svg text { fill: var(--fg); font-size: 11px; }
svg text.axis { fill: var(--muted); font-size: 10px; }
svg .hit { fill: transparent; }
svg g.month, svg g.project { cursor: pointer; }
svg g.month:hover .hit, svg g.project:hover .hit, svg g.on .hit { fill: rgba(127, 127, 127, .15); }
.legend { display: flex; flex-wrap: wrap; gap: .25rem 1rem; font-size: .8rem; color: var(--muted); }
.legend .swatch { margin-right: .3em; vertical-align: -1px; }
.controls { display: flex; flex-wrap: wrap; gap: .5rem; align-items: center; margin: 1rem 0 .5rem; }
.controls input { flex: 1 1 20rem; padding: .45rem .6rem; font: inherit; }
.controls select, .controls button, #more { padding: .4rem; font: inherit; max-width: 20rem; }
#status { color: var(--muted); font-size: .9rem; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; padding: .35rem .5rem; border-bottom: 1px solid var(--line); vertical-align: top; }
th { font-size: .8rem; color: var(--muted); font-weight: 600; }
td.num, th.num { text-align: right; }
td.when { white-space: nowrap; color: var(--muted); font-size: .85rem; }
td.src { white-space: nowrap; font-size: .85rem; }
td.proj { font-size: .85rem; color: var(--muted); overflow-wrap: anywhere; max-width: 18rem; }
td.title a { text-decoration: none; overflow-wrap: anywhere; }
.snippet { color: var(--muted); font-size: .85rem; margin-top: .15rem; overflow-wrap: anywhere; }
mark { background: #ffe38a; color: #000; }
nav { margin-bottom: .5rem; }
.meta { display: flex; flex-wrap: wrap; gap: .25rem 1.5rem; margin: 0 0 1rem; font-size: .85rem; }
.meta div { display: flex; gap: .4rem; }
.meta dt { color: var(--muted); }
.meta dd { margin: 0; overflow-wrap: anywhere; }
.turn { border: 1px solid var(--line); border-radius: 8px; padding: .5rem 1rem; margin: .75rem 0; }
.turn.user { background: var(--user); }
.turn-head { font-size: .85rem; color: var(--muted); }
.turn-head .role { font-weight: 700; color: var(--fg); margin-right: .5rem; }
.turn-head .model { margin-left: .5rem; font-family: ui-monospace, monospace; }
.body { overflow-wrap: anywhere; }
.body pre { background: var(--code); padding: .75rem; border-radius: 6px; overflow-x: auto; }
.body code { font-family: ui-monospace, "SFMono-Regular", Menlo, Consolas, monospace; font-size: .9em; }
.body table { width: auto; }
.body td, .body th { border: 1px solid var(--line); }
figure img { max-width: 100%; height: auto; border: 1px solid var(--line); }
nav.pages { margin: .75rem 0; display: flex; flex-wrap: wrap; gap: .25rem .5rem; }
nav.pages [aria-current] { font-weight: 700; }
.note { color: var(--muted); font-size: .85rem; }
.body.typed { white-space: pre-wrap; margin: .5rem 0; }
.ctl { font-size: 0; }
.ctl::before { content: attr(data-abbr); font: 600 .65rem/1 ui-monospace, monospace; border: 1px solid currentColor;
  border-radius: 3px; padding: 0 .2em; margin: 0 .1em; vertical-align: .1em; opacity: .75; }
.gone { display: inline-block; color: #a15c00; font-size: .8rem; border: 1px solid currentColor; border-radius: 4px;
  padding: 0 .35em; margin: 0 0 .5rem; }
td.title .gone { margin: 0 0 0 .5em; }
svg text.odd { font-style: italic; }
)CSS";

// The script as one raw string literal ending only at )JS". It exposes a single global, qv, whose
// sessions, shard and text functions are what the data scripts call. start() reads rows when
// DOMContentLoaded fires, so qv.sessions must have run by then. Posting lists are gap-coded: the
// first entry is absolute and each later one adds to the last, so [3,2,5] decodes to 3,5,10. A
// search goes parse, then term keys, then lookup, which binary-searches the shard start words,
// loads those shards and unions their lists. It then intersects the keys of each term and finally
// checks phrases in the text. The counters state.seq and searches let late promises drop results
// that a newer render or search has replaced.
constexpr std::string_view kJs = R"JS("use strict";
// The archive's script. On the index: list, filters, charts and search; on
// every page: times in the reader's time zone. Text from the chats only ever
// reaches the page as textContent, and is never a key of a plain object
// ("__proto__" and "constructor" are words and project names too): lookups
// by it go through Map and Set.
var qv = (function () {
  var rows = [], starts = [], shards = new Map(), texts = new Map(), pending = new Map();
  var PAGE = 200, enc = new TextEncoder();
  var state = {source: "", project: "", month: "", text: "", query: null, hits: null, shown: PAGE, seq: 0,
               checking: 0};
  // Searches counted apart from the list's drawings: a search goes on
  // while the filters redraw the list.
  var order = [], watcher = null, addressTimer = 0, searches = 0;

  // Loads a data script once; resolves when it has run (or failed to load).
  function load(src) {
    if (!pending.has(src)) {
      pending.set(src, new Promise(function (resolve) {
        var s = document.createElement("script");
        s.src = src;
        // The data stays with the script's calls; the element is not needed.
        s.onload = s.onerror = function () {
          s.remove();
          resolve();
        };
        document.head.appendChild(s);
      }));
    }
    return pending.get(src);
  }

  // The search's words, cut the way the archive cut the history: letters,
  // digits and "_" make words; words joined by the code characters make a
  // code token as well (c++, std::vector, --flag, a path); Chinese, Japanese
  // and Korean go by pairs of characters.
  var CODE = "+#./\\:-~@$%&=";
  function isWordChar(ch) { return /[\p{L}\p{Mn}\p{Mc}\p{Nd}\p{Nl}\p{No}_]/u.test(ch); }
  function isCJK(cp) {
    return (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0x31F0 && cp <= 0x31FF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
        (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
        (cp >= 0xFF66 && cp <= 0xFF9F) || (cp >= 0x20000 && cp <= 0x2FA1F);
  }
  function bytes(s) { return enc.encode(s).length; }
  function lower(ch) {
    if (ch >= "A" && ch <= "Z") return ch.toLowerCase();
    if (ch.codePointAt(0) < 0x80) return ch;
    var l = ch.toLowerCase();
    return Array.from(l).length === 1 ? l : ch;
  }
  function codeToken(run) {
    run = run.replace(/[.:]+$/, "");
    var out = "", size = 0, code = false, word = false;
    for (var ch of run) {
      var n = bytes(ch);
      if (size + n > 64) break;
      out += ch;
      size += n;
      if (CODE.indexOf(ch) >= 0) code = true; else word = true;
    }
    return code && word && size >= 2 ? out : "";
  }
  function tokens(text) {
    var out = {words: [], codes: [], cjk: []}, word = "", run = "", hasCode = false, han = "";
    function endWord() {
      var n = bytes(word);
      if (n >= 2 && n <= 48 && out.words.indexOf(word) < 0) out.words.push(word);
      word = "";
    }
    function endRun() {
      var c = hasCode ? codeToken(run) : "";
      if (c && out.codes.indexOf(c) < 0) out.codes.push(c);
      run = "";
      hasCode = false;
    }
    function endHan() { if (han) out.cjk.push(han); han = ""; }
    for (var ch of text) {
      if (isCJK(ch.codePointAt(0))) { endWord(); endRun(); han += ch; continue; }
      endHan();
      if (isWordChar(ch)) { var l = lower(ch); word += l; run += l; continue; }
      endWord();
      if (CODE.indexOf(ch) >= 0) { run += ch; hasCode = true; continue; }
      endRun();
    }
    endWord(); endRun(); endHan();
    return out;
  }

  // A query: words find the words they start, "a phrase" finds those words
  // in that order, -word leaves out the sessions that hold it. Each term
  // looks up keys in the index: {w, prefix}.
  function term(body, phrase, neg) {
    var tk = tokens(body), keys = [];
    function add(w, prefix) { keys.push({w: w, prefix: prefix}); }
    if (phrase) tk.words.forEach(function (w) { add(w, false); });
    else if (tk.codes.length) tk.codes.forEach(function (c) { add(c, true); });
    else tk.words.forEach(function (w) { add(w, true); });
    tk.cjk.forEach(function (run) {
      var cs = Array.from(run);
      if (cs.length === 1) add(run, true);
      for (var i = 0; i + 1 < cs.length; i++) add(cs[i] + cs[i + 1], false);
    });
    var shown = phrase ? "\"" + body + "\"" : body.toLowerCase();
    var needle = phrase || !tk.codes.length ? body : tk.codes[0];
    if (!phrase && !tk.codes.length && tk.words.length) needle = tk.words[0];
    return {keys: keys, phrase: phrase, neg: neg, shown: (neg ? "-" : "") + shown, needle: needle.trim()};
  }
  function parse(text) {
    var terms = [], re = /(-?)["\u201c\u201d]([^"\u201c\u201d]*)["\u201c\u201d]?|(\S+)/g, m;
    while ((m = re.exec(text))) {
      var t;
      if (m[3] === undefined) {
        t = term(m[2], true, m[1] === "-");
      } else if (m[3].length > 1 && m[3][0] === "-" && m[3][1] !== "-") {
        t = term(m[3].slice(1), false, true);
      } else {
        t = term(m[3], false, false);
      }
      if (t.keys.length) terms.push(t);
    }
    return terms;
  }

  // Words compare as the archive sorted them: by their UTF-8 bytes.
  function before(a, b) {
    var x = enc.encode(a), y = enc.encode(b), n = Math.min(x.length, y.length);
    for (var i = 0; i < n; i++) if (x[i] !== y[i]) return x[i] < y[i];
    return x.length < y.length;
  }

  // The sessions holding the key (or a word it starts), ascending. The
  // shards hold the words in order, so those a key starts are in the shard
  // where the key would stand and the ones after it that start with it.
  function lookup(key) {
    if (!starts.length) return Promise.resolve([]);
    var lo = 0, hi = starts.length - 1, first = 0;
    while (lo <= hi) {
      var mid = (lo + hi) >> 1;
      if (before(key.w, starts[mid])) hi = mid - 1; else { first = mid; lo = mid + 1; }
    }
    var last = first;
    while (key.prefix && last + 1 < starts.length && starts[last + 1].startsWith(key.w)) last++;
    var wanted = [];
    for (var n = first; n <= last; n++) wanted.push(n);
    return Promise.all(wanted.map(function (n) { return load("data/search/" + n + ".js"); })).then(function () {
      var lists = [];
      wanted.forEach(function (n) {
        var shard = shards.get(n);
        if (!shard) return;
        var lo = 0, hi = shard.words.length;
        while (lo < hi) {
          var mid = (lo + hi) >> 1;
          if (before(shard.words[mid], key.w)) lo = mid + 1; else hi = mid;
        }
        for (var i = lo; i < shard.words.length; i++) {
          var w = shard.words[i];
          if (key.prefix ? !w.startsWith(key.w) : w !== key.w) break;
          lists.push(shard.lists[i]);
        }
      });
      return union(lists);
    });
  }

  function decode(gaps) {
    var out = new Array(gaps.length), at = 0;
    for (var i = 0; i < gaps.length; i++) { at = i === 0 ? gaps[0] : at + gaps[i]; out[i] = at; }
    return out;
  }
  function union(lists) {
    if (lists.length === 1) return decode(lists[0]);
    var seen = new Uint8Array(rows.length), out = [];
    lists.forEach(function (gaps) {
      var at = 0;
      for (var i = 0; i < gaps.length; i++) { at = i === 0 ? gaps[0] : at + gaps[i]; seen[at] = 1; }
    });
    for (var n = 0; n < seen.length; n++) if (seen[n]) out.push(n);
    return out;
  }
  function intersect(a, b) {
    var out = [], i = 0, j = 0;
    while (i < a.length && j < b.length) {
      if (a[i] === b[j]) { out.push(a[i]); i++; j++; } else if (a[i] < b[j]) i++; else j++;
    }
    return out;
  }
  function subtract(a, b) {
    var gone = new Set(b);
    return a.filter(function (n) { return !gone.has(n); });
  }

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // "2026-03-04 14:05" in the reader's time zone.
  function localTime(iso) {
    var d = new Date(iso);
    if (!iso || isNaN(d.getTime())) return iso || "";
    function two(n) { return String(n).padStart(2, "0"); }
    return String(d.getFullYear()).padStart(4, "0") + "-" + two(d.getMonth() + 1) + "-" + two(d.getDate()) + " " +
        two(d.getHours()) + ":" + two(d.getMinutes());
  }

  function matches(r) {
    return (!state.source || rows[r][0] === state.source) && (!state.project || rows[r][2] === state.project) &&
        (!state.month || rows[r][9] === state.month);
  }

  // A session's pages are "<n>.html", "<n>-2.html", ...; the search text of
  // each is kept under its name without ".html".
  function pageKey(n, page) { return page ? n + "-" + (page + 1) : String(n); }

  function pageOf(n, word, page) {
    return "sessions/" + pageKey(n, page || 0) + ".html" + (word ? "#:~:text=" + encodeURIComponent(word) : "");
  }

  // The text of each page of a session, [[page, text], ...]; a long page's
  // text comes in pieces, a file each.
  function parts(n) {
    var r = rows[n], out = [];
    [[r[6], r[7] || 1]].concat(r[8] || []).forEach(function (p, page) {
      for (var piece = 0; piece < (p[1] || 1); piece++) out.push([page, p[0] + piece]);
    });
    return out;
  }
  function pieceText(n, page, file) {
    var byPage = texts.get(file), key = pageKey(n, page);
    return byPage && Object.prototype.hasOwnProperty.call(byPage, key) ? byPage[key] : "";
  }
  function sessionText(n) {
    var ps = parts(n);
    return Promise.all(ps.map(function (p) { return load("data/text/" + p[1] + ".js"); })).then(function () {
      return ps.map(function (p) { return pieceText(n, p[0], p[1]); }).join("\n");
    });
  }

  // The needle as a pattern: any run of blanks matches any run of blanks.
  function pattern(needle) {
    return new RegExp(needle.split(/\s+/).map(function (w) {
      return w.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
    }).join("\\s+"), "giu");
  }

  // The sessions of the list whose text holds every phrase. The text
  // files loaded only for this are let go again: a phrase of common words
  // is looked for in much of the history.
  function holding(list, phrases) {
    var fresh = new Set();
    list.forEach(function (n) {
      parts(n).forEach(function (p) { if (!pending.has("data/text/" + p[1] + ".js")) fresh.add(p[1]); });
    });
    return Promise.all(list.map(function (n) {
      return sessionText(n).then(function (text) {
        return phrases.every(function (t) { return pattern(t.needle).test(text); }) ? n : -1;
      });
    })).then(function (found) {
      fresh.forEach(function (file) {
        texts.delete(file);
        pending.delete("data/text/" + file + ".js");
      });
      return found.filter(function (n) { return n >= 0; });
    });
  }

  // Where the needle stands first at the start of a word (else anywhere),
  // and the whole word it starts.
  function findIn(text, needle) {
    var re = pattern(needle), m, any = null;
    while ((m = re.exec(text))) {
      if (any === null) any = m;
      if (m.index === 0 || !isWordChar(text[m.index - 1])) { any = m; break; }
      if (re.lastIndex === m.index) re.lastIndex++;
    }
    if (!any) return null;
    var end = any.index + any[0].length;
    // A word the needle starts is marked whole; a run of CJK has no words.
    if (!isCJK(needle.codePointAt(needle.length - 1))) {
      while (end < text.length && isWordChar(text[end])) end++;
    }
    return {at: any.index, end: end};
  }

  // The match in context, some text on both sides.
  function snippet(text, found) {
    var start = Math.max(0, found.at - 80), end = Math.min(text.length, found.end + 80);
    var box = el("div", "snippet");
    box.appendChild(document.createTextNode((start > 0 ? "\u2026" : "") +
        text.slice(start, found.at).replace(/\s+/g, " ")));
    box.appendChild(el("mark", "", text.slice(found.at, found.end)));
    box.appendChild(document.createTextNode(text.slice(found.end, end).replace(/\s+/g, " ") +
        (end < text.length ? "\u2026" : "")));
    return box;
  }

  function showStatus(count) {
    var what = count + " of " + rows.length + " sessions";
    if (state.query && state.query.length) {
      what = count + " session" + (count === 1 ? "" : "s") + " with \u201c" +
          state.query.map(function (t) { return t.shown; }).join(" ") + "\u201d";
    }
    var month = state.month === "odd" ? "odd dates" : state.month;
    if (month) what += " \u00b7 " + month;
    if (state.checking) what += " \u00b7 looking for the phrase in " + state.checking + " more";
    document.getElementById("status").textContent = what;
  }

  function render() {
    var seq = ++state.seq;
    var list = state.hits === null ? order : state.hits;
    var picked = list.filter(matches);
    var body = document.querySelector("#list tbody"), rowsShown = document.createDocumentFragment();
    var shown = (state.query || []).filter(function (t) { return !t.neg; });
    var needle = shown.length ? shown[0].needle : "";
    picked.slice(0, state.shown).forEach(function (n) {
      var r = rows[n], tr = document.createElement("tr");
      tr.dataset.session = n;
      var when = el("td", "when", localTime(r[4]));
      if (r[4]) when.title = r[4];
      tr.appendChild(when);
      tr.appendChild(el("td", "src", r[0]));
      tr.appendChild(el("td", "proj", r[2]));
      var td = el("td", "title"), a = el("a", "", r[3]);
      a.href = pageOf(n, needle);
      td.appendChild(a);
      if (r[10]) td.appendChild(el("span", "gone", "gone from source since " + r[10]));
      tr.appendChild(td);
      tr.appendChild(el("td", "num", String(r[5])));
      rowsShown.appendChild(tr);
    });
    body.textContent = "";
    body.appendChild(rowsShown);
    showStatus(picked.length);
    document.getElementById("more").hidden = picked.length <= state.shown;
    if (watcher) watcher.disconnect();
    watcher = null;
    if (!needle) return;
    // Only rows that come into view (or near it) load their text: the
    // sessions of a common word each sit in a text file of their own.
    var seen = watcher = new IntersectionObserver(function (entries) {
      entries.forEach(function (e) {
        if (!e.isIntersecting) return;
        seen.unobserve(e.target);
        fillSnippet(e.target, needle, seq);
      });
    }, {rootMargin: "300px 0px"});
    body.querySelectorAll("tr").forEach(function (tr) { seen.observe(tr); });
  }

  // Shows the match in context under the row's title and points the row's
  // link at the page that holds it, looking through the text piece by
  // piece, page after page.
  function fillSnippet(tr, needle, seq) {
    var n = Number(tr.dataset.session), ps = parts(n), at = 0;
    function next() {
      var p = ps[at];
      load("data/text/" + p[1] + ".js").then(function () {
        if (seq !== state.seq || tr.querySelector(".snippet")) return;
        var text = pieceText(n, p[0], p[1]), found = findIn(text, needle);
        if (found) {
          tr.querySelector("td.title").insertBefore(snippet(text, found), tr.querySelector("td.title .gone"));
          tr.querySelector("td.title a").href = pageOf(n, text.slice(found.at, found.end), p[0]);
        } else if (++at < ps.length) {
          next();
        }
      });
    }
    next();
  }

  // The query and the filters live in the address (#q=...&source=...), so
  // that Back and reload keep them.
  var KEPT = ["q", "source", "project", "month"];
  function saveAddress() {
    var values = {q: state.text, source: state.source, project: state.project, month: state.month};
    var parts = KEPT.filter(function (k) { return values[k]; }).map(function (k) {
      return k + "=" + encodeURIComponent(values[k]);
    });
    var hash = parts.length ? "#" + parts.join("&") : "";
    if (hash === location.hash) return;
    try {
      history.replaceState(null, "", hash || location.pathname + location.search);
    } catch (e) {
      location.replace(hash || "#");
    }
  }
  function readAddress() {
    var out = new Map();
    location.hash.replace(/^#/, "").split("&").forEach(function (kv) {
      var at = kv.indexOf("=");
      if (at <= 0) return;
      try { out.set(kv.slice(0, at), decodeURIComponent(kv.slice(at + 1))); } catch (e) { /* not ours */ }
    });
    return out;
  }

  function search(text) {
    var terms = parse(text);
    state.text = text.trim();
    state.query = terms;
    state.shown = PAGE;
    // The address changes after the list shows: it costs a few milliseconds.
    clearTimeout(addressTimer);
    addressTimer = setTimeout(saveAddress, 100);
    var seq = ++searches;
    state.checking = 0;
    if (!terms.length) { state.hits = null; render(); return; }
    Promise.all(terms.map(function (t) {
      return Promise.all(t.keys.map(lookup)).then(function (lists) {
        var found = lists.reduce(intersect);
        return t.phrase && t.neg ? holding(found, [t]) : found;
      });
    })).then(function (sets) {
      if (seq !== searches) return;
      var hit = null;
      terms.forEach(function (t, i) { if (!t.neg) hit = hit === null ? sets[i] : intersect(hit, sets[i]); });
      if (hit === null) hit = rows.map(function (_, n) { return n; });
      terms.forEach(function (t, i) { if (t.neg) hit = subtract(hit, sets[i]); });
      // Newest first, as the list is.
      var rank = new Array(rows.length);
      order.forEach(function (n, i) { rank[n] = i; });
      hit.sort(function (a, b) { return rank[a] - rank[b]; });
      var phrases = terms.filter(function (t) { return t.phrase && !t.neg; });
      if (!phrases.length) {
        state.hits = hit;
        render();
        return;
      }
      // The sessions whose words the phrases hold are read, newest first, a
      // batch at a time; the list shows those found so far.
      state.hits = [];
      var at = 0;
      (function batch() {
        var part = hit.slice(at, at + 64);
        at += part.length;
        state.checking = hit.length - at;
        holding(part, phrases).then(function (found) {
          if (seq !== searches) return;
          var filling = state.hits.length < state.shown;
          state.hits = state.hits.concat(found);
          if (filling || !state.checking) render(); else showStatus(state.hits.filter(matches).length);
          if (state.checking) batch();
        });
      })();
    });
  }

  function markCharts() {
    document.querySelectorAll("#months g.month").forEach(function (g) {
      g.classList.toggle("on", g.getAttribute("data-month") === state.month);
    });
  }

  function start() {
    var time = rows.map(function (r) { var t = Date.parse(r[4]); return isNaN(t) ? -Infinity : t; });
    order = rows.map(function (_, i) { return i; });
    order.sort(function (a, b) { return time[b] - time[a] || b - a; });
    function distinct(k) {
      var seen = new Set();
      rows.forEach(function (r) { if (r[k]) seen.add(r[k]); });
      return Array.from(seen).sort();
    }
    var kept = readAddress();
    ["source", "project"].forEach(function (id) {
      var sel = document.getElementById(id);
      distinct(id === "source" ? 0 : 2).forEach(function (v) { var o = el("option", "", v); o.value = v; sel.appendChild(o); });
      if (kept.has(id)) {
        sel.value = kept.get(id);
        state[id] = sel.value;
      }
      sel.addEventListener("change", function () { state[id] = sel.value; state.shown = PAGE; saveAddress(); render(); });
    });
    if (kept.has("month")) state.month = kept.get("month");
    markCharts();
    var q = document.getElementById("q"), timer = 0;
    q.addEventListener("input", function () {
      clearTimeout(timer);
      timer = setTimeout(function () { search(q.value); }, 150);
    });
    document.getElementById("more").addEventListener("click", function () { state.shown += PAGE; render(); });
    document.getElementById("clear").addEventListener("click", function () {
      state.source = state.project = state.month = "";
      document.getElementById("source").value = document.getElementById("project").value = "";
      q.value = "";
      markCharts();
      search("");
    });
    document.querySelectorAll("#months g.month").forEach(function (g) {
      g.addEventListener("click", function () {
        var m = g.getAttribute("data-month");
        state.month = state.month === m ? "" : m;
        state.shown = PAGE;
        markCharts();
        saveAddress();
        render();
      });
    });
    document.querySelectorAll("#projects g.project").forEach(function (g) {
      g.addEventListener("click", function () {
        var p = g.getAttribute("data-project"), sel = document.getElementById("project");
        state.project = state.project === p ? "" : p;
        sel.value = state.project;
        state.shown = PAGE;
        saveAddress();
        render();
      });
    });
    q.value = kept.get("q") || "";
    search(q.value);
  }

  document.addEventListener("DOMContentLoaded", function () {
    // Shown in the reader's time zone; the stored UTC time stays the title.
    document.querySelectorAll("time[datetime]").forEach(function (t) {
      t.title = t.textContent;
      t.textContent = localTime(t.getAttribute("datetime"));
    });
    if (document.getElementById("list")) start();
  });

  return {
    sessions: function (list, m) { rows = list; starts = m.shards || []; },
    // A shard is a list of words, in order, each followed by its postings.
    shard: function (n, list) {
      var shard = {words: [], lists: []};
      for (var i = 0; i + 1 < list.length; i += 2) { shard.words.push(list[i]); shard.lists.push(list[i + 1]); }
      shards.set(n, shard);
    },
    text: function (n, byPage) { texts.set(n, byPage); },
    parse: parse,
    tokens: tokens,
  };
})();
)JS";

}  // namespace

// Returns a view of the literal, which has static storage, so the view stays valid for the whole
// run of the program.
std::string_view html_archive_css() { return kCss; }
// Like html_archive_css(), returns a view of a static literal that never dangles.
std::string_view html_archive_js() { return kJs; }

}  // namespace quorvel::writers
