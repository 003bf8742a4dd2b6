#!/usr/bin/env bash
# The archive's sync on a generated home folder, next to an export of the
# same home as JSON Lines.
#
#   bench/run_sync_bench.sh [--size 2G] [--seed 1] [--build DIR] [--bin FILE] [--work DIR]
#
# Builds quorvel (Release) when needed, generates the home (or reuses it,
# as run_export_bench.sh does), warms the page cache, then times with peak
# memory: `export --format jsonl` of every source; a first sync into a new
# archive; a sync with nothing changed; a sync after one turn was appended to
# one Claude Code transcript. Prints the archive's size next to the records'
# text. The home is left as it was (the appended line is taken out again).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
size=2G
seed=1
build="$repo/build-bench"
work=/tmp/quorvel-bench
bin=
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --bin) bin=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (scripts/install-deps.sh installs it)" >&2; exit 1; }
if [ -z "$bin" ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF >/dev/null
  fi
  cmake --build "$build" --target quorvel -- -j2 >/dev/null
  bin=$build/quorvel
fi

home="$work/home-$size-s$seed"
mkdir -p "$work"
echo "generating $home ..." >&2
/usr/bin/python3 "$repo/bench/homegen_big.py" --size "$size" --seed "$seed" --out "$home"
find "$home" -type f -print0 | xargs -0 cat >/dev/null

run="$work/sync-run"
rm -rf "$run"
mkdir -p "$run"
archive="$run/archive.sqlite"

# Prints "wall_s peak_MB" of one run of the program.
measure() {
  sync
  HOME="$home" XDG_CONFIG_HOME="$run/config" /usr/bin/time -f '%e %M' -o "$run/time" "$bin" "$@" \
    </dev/null >"$run/out" 2>"$run/err" || { cat "$run/err" >&2; exit 1; }
  awk '{ printf "%8.2f %8.1f", $1, $2 / 1024 }' "$run/time"
}

printf '%-28s %8s %8s  %s\n' step wall_s peak_MB summary
printf '%-28s %s\n' "export --format jsonl" \
  "$(measure export --yes --format jsonl --name x --out "$run/export")  $(tail -n 1 "$run/out")"
printf '%-28s %s\n' "first sync" "$(measure sync --archive "$archive")  $(cat "$run/out")"
printf '%-28s %s\n' "sync, nothing changed" "$(measure sync --archive "$archive")  $(cat "$run/out")"

transcript=$(find "$home/.claude/projects" -name '*.jsonl' -type f -print -quit)
cp -p -- "$transcript" "$run/transcript.keep"
printf '%s\n' '{"type":"user","uuid":"bench-appended","timestamp":"2026-01-01T00:00:00Z","message":{"role":"user","content":"one appended turn"}}' >>"$transcript"
printf '%-28s %s\n' "sync, one turn appended" "$(measure sync --archive "$archive")  $(cat "$run/out")"
cp -p -- "$run/transcript.keep" "$transcript"
touch -r "$run/transcript.keep" "$transcript"

text_bytes=$(/usr/bin/python3 -c 'import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute("SELECT coalesce(sum(length(CAST(text AS BLOB))), 0) FROM turns").fetchone()[0])' "$archive")
archive_bytes=$(du -cb "$archive"* | tail -n 1 | cut -f1)
printf 'archive %.1f MB (with -wal) for %.1f MB of turn text; export %.1f MB\n' \
  "$(awk -v b="$archive_bytes" 'BEGIN { print b / 1048576 }')" "$(awk -v b="$text_bytes" 'BEGIN { print b / 1048576 }')" \
  "$(du -cb "$run/export" | tail -n 1 | cut -f1 | awk '{ print $1 / 1048576 }')"
