#!/usr/bin/env python3
"""The turn-text index under three tokenizers, on the same archive's text:
index size, build time and query latency (p50 over the runs).

    bench/search_tokenizers.py ARCHIVE [--runs 20] [--work DIR]

Each variant is an external-content FTS5 table over a copy of the turns
(id, session_id, role, text), built with 'rebuild' in a database of its own,
so that the sizes compare. The queries are those `quorvel search` sends for
each kind of term: the unicode61 ones check code tokens and CJK against the
text with instr(), as the program does; trigram finds them in the index
(and CJK of two characters, below its three, by reading the text).
"""

import argparse
import os
import shutil
import sqlite3
import statistics
import time

VARIANTS = {
    "unicode61 prefix='2 3'": "tokenize = 'unicode61 remove_diacritics 2', prefix = '2 3'",
    "unicode61": "tokenize = 'unicode61 remove_diacritics 2'",
    "trigram": "tokenize = 'trigram'",
}

# As `quorvel search` ranks: bm25 over the newest 5,000 matching turns, best first.
TOP = ("WITH r AS MATERIALIZED (SELECT rowid AS id, bm25(f) AS score FROM f WHERE f MATCH ? "
       "ORDER BY rowid DESC LIMIT 5000) SELECT r.id FROM r JOIN turns t ON t.id = r.id {extra} "
       "ORDER BY r.score LIMIT 200")
SCAN = "SELECT session_id FROM turns t WHERE {cond} ORDER BY id DESC LIMIT 200"

# name: (unicode61 query, trigram query); a query is (sql, params).
QUERIES = {
    "rare word": ((TOP.format(extra=""), ['"zanzibarquux"*']), (TOP.format(extra=""), ['"zanzibarquux"'])),
    "common word": ((TOP.format(extra=""), ['"the"*']), (TOP.format(extra=""), ['"the"'])),
    "prefix": ((TOP.format(extra=""), ['"kube"*']), (TOP.format(extra=""), ['"kube"'])),
    # trigram cannot look up fewer than three characters: it reads the text
    "2-letter prefix": ((TOP.format(extra=""), ['"ka"*']), (SCAN.format(cond="instr(lower(t.text), ?) > 0"), ["ka"])),
    "phrase": ((TOP.format(extra=""), ['"memory leak"']), (TOP.format(extra=""), ['"memory leak"'])),
    "code token": ((TOP.format(extra="WHERE instr(lower(t.text), ?) > 0"), ['"std vector"', "std::vector"]),
                   (TOP.format(extra=""), ['"std::vector"'])),
    "CJK, 2 characters": ((SCAN.format(cond="instr(t.text, ?) > 0"), ["编程"]),
                          (SCAN.format(cond="instr(t.text, ?) > 0"), ["编程"])),
    "CJK, 3 characters": ((SCAN.format(cond="instr(t.text, ?) > 0"), ["数据库"]),
                          (TOP.format(extra=""), ['"数据库"'])),
}


def timed(con, sql, params, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        con.execute(sql, params).fetchall()
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("archive")
    ap.add_argument("--runs", type=int, default=20)
    ap.add_argument("--work", default="/tmp/quorvel-tokenizers")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)

    base = os.path.join(args.work, "turns.sqlite")
    if os.path.exists(base):
        os.remove(base)
    con = sqlite3.connect(base)
    con.execute("ATTACH ? AS src", (f"file:{args.archive}?mode=ro",))
    con.execute("CREATE TABLE turns (id INTEGER PRIMARY KEY, session_id INTEGER, role TEXT, text TEXT)")
    con.execute("INSERT INTO turns SELECT id, session_id, role, text FROM src.turns")
    con.commit()
    con.execute("DETACH src")
    con.execute("VACUUM")
    con.close()
    base_size = os.path.getsize(base)
    text_mb = sqlite3.connect(base).execute("SELECT sum(length(CAST(text AS BLOB))) FROM turns").fetchone()[0] / 1e6
    print(f"{text_mb:.0f} MB of turn text")

    rows = []
    for name, options in VARIANTS.items():
        path = os.path.join(args.work, "variant.sqlite")
        shutil.copyfile(base, path)
        con = sqlite3.connect(path)
        con.execute(f"CREATE VIRTUAL TABLE f USING fts5(text, content = 'turns', content_rowid = 'id', {options})")
        start = time.perf_counter()
        con.execute("INSERT INTO f(f) VALUES ('rebuild')")
        con.commit()
        build = time.perf_counter() - start
        con.execute("VACUUM")
        size = (os.path.getsize(path) - base_size) / 1e6
        latencies = {}
        for q, (uni, tri) in QUERIES.items():
            sql, params = tri if name == "trigram" else uni
            latencies[q] = timed(con, sql, params, args.runs)
        con.close()
        os.remove(path)
        rows.append((name, size, build, latencies))

    print(f"{'':26}" + "".join(f"{name:>24}" for name, *_ in rows))
    print(f"{'index size (MB)':26}" + "".join(f"{size:>24.0f}" for _, size, _, _ in rows))
    print(f"{'build (s)':26}" + "".join(f"{build:>24.1f}" for _, _, build, _ in rows))
    for q in QUERIES:
        print(f"{q + ' p50 (ms)':26}" + "".join(f"{lat[q]:>24.1f}" for *_, lat in rows))


if __name__ == "__main__":
    main()
