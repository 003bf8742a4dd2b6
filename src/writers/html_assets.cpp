// The archive's style sheet and script, written into its assets folder. The
// script builds every element from data with textContent: no text from a
// chat is ever parsed as HTML. Data comes in as script files, because a page
// opened from disk may not fetch its neighbours.
#include <string_view>

#include "writers/html_archive.h"

namespace quorvel::writers {

namespace {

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
.charts { display: flex; flex-wrap: wrap; gap: 1.5rem; align-items: flex-start; }
.chart { margin: 0; overflow-x: auto; max-width: 100%; }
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
)CSS";

constexpr std::string_view kJs = R"JS("use strict";
// The archive's index: list, filters, charts and search. Text from the chats
// only ever reaches the page as textContent, and is never a key of a plain
// object ("__proto__" and "constructor" are words and project names too):
// lookups by it go through Map and Set.
var qv = (function () {
  var rows = [], meta = {shards: 1}, shards = new Map(), texts = new Map(), pending = new Map();
  var PAGE = 200;
  var state = {source: "", project: "", month: "", words: [], hits: null, shown: PAGE, seq: 0};

  // Loads a data script once; resolves when it has run (or failed to load).
  function load(src) {
    if (!pending.has(src)) {
      pending.set(src, new Promise(function (resolve) {
        var s = document.createElement("script");
        s.src = src;
        s.onload = resolve;
        s.onerror = resolve;
        document.head.appendChild(s);
      }));
    }
    return pending.get(src);
  }

  function isWordChar(ch) { return /[\p{L}\p{M}\p{N}_]/u.test(ch); }

  // The words of a query, cut the way the archive cut the history.
  function words(text) {
    var out = [], word = "", bytes = 0, tooLong = false, enc = new TextEncoder();
    function finish() {
      if (!tooLong && bytes >= 2 && out.indexOf(word) < 0) out.push(word);
      word = ""; bytes = 0; tooLong = false;
    }
    for (var ch of text) {
      if (!isWordChar(ch)) { finish(); continue; }
      if (tooLong) continue;
      var low = ch;
      if (ch >= "A" && ch <= "Z") low = ch.toLowerCase();
      else if (ch.codePointAt(0) >= 0x80) {
        var l = ch.toLowerCase();
        if (Array.from(l).length === 1) low = l;
      }
      word += low;
      bytes += enc.encode(low).length;
      if (bytes > 48) tooLong = true;
    }
    finish();
    return out;
  }

  function fnv1a(word) {
    var h = 0x811c9dc5, b = new TextEncoder().encode(word);
    for (var i = 0; i < b.length; i++) { h ^= b[i]; h = Math.imul(h, 16777619) >>> 0; }
    return h >>> 0;
  }

  // The sessions holding the word, ascending.
  function postings(word) {
    var shard = fnv1a(word) & (meta.shards - 1);
    return load("data/search/" + shard + ".js").then(function () {
      var gaps = shards.has(shard) ? shards.get(shard).get(word) : undefined;
      if (!gaps) return [];
      var out = new Array(gaps.length), at = 0;
      for (var i = 0; i < gaps.length; i++) { at = i === 0 ? gaps[0] : at + gaps[i]; out[i] = at; }
      return out;
    });
  }

  function intersect(a, b) {
    var out = [], i = 0, j = 0;
    while (i < a.length && j < b.length) {
      if (a[i] === b[j]) { out.push(a[i]); i++; j++; } else if (a[i] < b[j]) i++; else j++;
    }
    return out;
  }

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function monthOf(created) { return /^\d{4}-(0[1-9]|1[0-2])/.test(created) ? created.slice(0, 7) : ""; }

  function matches(r) {
    return (!state.source || rows[r][0] === state.source) && (!state.project || rows[r][2] === state.project) &&
        (!state.month || monthOf(rows[r][4]) === state.month);
  }

  // The first place the word stands as a word in the text, with some text
  // on both sides.
  function snippet(text, word) {
    var low = text.toLowerCase(), at = -1, from = 0;
    while ((at = low.indexOf(word, from)) >= 0) {
      var before = at > 0 ? text[at - 1] : " ", after = text[at + word.length] || " ";
      if (!isWordChar(before) && !isWordChar(after)) break;
      from = at + 1;
    }
    if (at < 0) at = low.indexOf(word);
    if (at < 0) return null;
    var start = Math.max(0, at - 80), end = Math.min(text.length, at + word.length + 80);
    var box = el("div", "snippet");
    box.appendChild(document.createTextNode((start > 0 ? "\u2026" : "") + text.slice(start, at).replace(/\s+/g, " ")));
    box.appendChild(el("mark", "", text.slice(at, at + word.length)));
    box.appendChild(document.createTextNode(text.slice(at + word.length, end).replace(/\s+/g, " ") +
        (end < text.length ? "\u2026" : "")));
    return box;
  }

  // A session's pages are "<n>.html", "<n>-2.html", ...; the search text of
  // each is kept under its name without ".html".
  function pageKey(n, page) { return page ? n + "-" + (page + 1) : String(n); }

  function pageOf(n, word, page) {
    return "sessions/" + pageKey(n, page || 0) + ".html" + (word ? "#:~:text=" + encodeURIComponent(word) : "");
  }

  function render() {
    var seq = ++state.seq;
    var list = state.hits === null ? order : state.hits;
    var picked = list.filter(matches);
    var body = document.querySelector("#list tbody");
    body.textContent = "";
    var word = state.words[0];
    var show = picked.slice(0, state.shown);
    show.forEach(function (n) {
      var r = rows[n], tr = document.createElement("tr");
      tr.dataset.session = n;
      tr.appendChild(el("td", "when", r[4].replace("T", " ").slice(0, 16)));
      tr.appendChild(el("td", "src", r[0]));
      tr.appendChild(el("td", "proj", r[2]));
      var td = el("td", "title"), a = el("a", "", r[3]);
      a.href = pageOf(n, word);
      td.appendChild(a);
      tr.appendChild(td);
      tr.appendChild(el("td", "num", String(r[5])));
      body.appendChild(tr);
    });
    var what = picked.length + " of " + rows.length + " sessions";
    if (state.words.length) what = picked.length + " session" + (picked.length === 1 ? "" : "s") + " with \u201c" +
        state.words.join(" ") + "\u201d";
    document.getElementById("status").textContent = what + (state.month ? " \u00b7 " + state.month : "");
    document.getElementById("more").hidden = picked.length <= state.shown;
    if (watcher) watcher.disconnect();
    watcher = null;
    if (!word) return;
    // Only rows that come into view (or near it) load their text: the
    // sessions of a common word each sit in a text file of their own.
    var seen = watcher = new IntersectionObserver(function (entries) {
      entries.forEach(function (e) {
        if (!e.isIntersecting) return;
        seen.unobserve(e.target);
        fillSnippet(e.target, word, seq);
      });
    }, {rootMargin: "300px 0px"});
    body.querySelectorAll("tr").forEach(function (tr) { seen.observe(tr); });
  }

  // Shows the word in context under the row's title and points the row's
  // link at the page that holds it. A long page's text comes in pieces, a
  // file each, looked through in turn, page after page.
  function fillSnippet(tr, word, seq) {
    var n = Number(tr.dataset.session), r = rows[n], page = 0, piece = 0;
    var parts = [[r[6], r[7] || 1]].concat(r[8] || []);
    function next() {
      var c = parts[page][0] + piece, key = pageKey(n, page);
      load("data/text/" + c + ".js").then(function () {
        if (seq !== state.seq || tr.querySelector(".snippet")) return;
        var byPage = texts.get(c);
        var box = snippet(byPage && Object.prototype.hasOwnProperty.call(byPage, key) ? byPage[key] : "", word);
        if (box) {
          tr.querySelector("td.title").appendChild(box);
          tr.querySelector("td.title a").href = pageOf(n, word, page);
        } else if (++piece < (parts[page][1] || 1)) {
          next();
        } else if (++page < parts.length) {
          piece = 0;
          next();
        }
      });
    }
    next();
  }

  var order = [], watcher = null;

  function search(text) {
    var ws = words(text);
    state.words = ws;
    state.shown = PAGE;
    if (!ws.length) { state.hits = null; render(); return; }
    var seq = ++state.seq;
    Promise.all(ws.map(postings)).then(function (lists) {
      if (seq !== state.seq) return;
      var hit = lists.reduce(intersect);
      // Newest first, as the list is.
      var rank = new Array(rows.length);
      order.forEach(function (n, i) { rank[n] = i; });
      hit.sort(function (a, b) { return rank[a] - rank[b]; });
      state.hits = hit;
      render();
    });
  }

  function fillSelect(id, values) {
    var sel = document.getElementById(id);
    values.forEach(function (v) { var o = el("option", "", v); o.value = v; sel.appendChild(o); });
    sel.addEventListener("change", function () { state[id] = sel.value; state.shown = PAGE; render(); });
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
    fillSelect("source", distinct(0));
    fillSelect("project", distinct(2));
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
        render();
      });
    });
    document.querySelectorAll("#projects g.project").forEach(function (g) {
      g.addEventListener("click", function () {
        var p = g.getAttribute("data-project"), sel = document.getElementById("project");
        state.project = state.project === p ? "" : p;
        sel.value = state.project;
        state.shown = PAGE;
        render();
      });
    });
    render();
  }

  document.addEventListener("DOMContentLoaded", start);

  return {
    sessions: function (list, m) { rows = list; meta = m; },
    // A shard is a list of words each followed by its postings.
    shard: function (n, list) {
      var words = new Map();
      for (var i = 0; i + 1 < list.length; i += 2) words.set(list[i], list[i + 1]);
      shards.set(n, words);
    },
    text: function (n, byPage) { texts.set(n, byPage); },
    words: words,
    fnv1a: fnv1a,
  };
})();
)JS";

}  // namespace

std::string_view html_archive_css() { return kCss; }
std::string_view html_archive_js() { return kJs; }

}  // namespace quorvel::writers
