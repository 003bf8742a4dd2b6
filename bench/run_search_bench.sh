#!/usr/bin/env bash
# `quorvel search` on a generated archive: latency (p50 and p95 over the
# runs) and peak memory for a rare word, a common word, a prefix, a phrase,
# a code token, two words with a filter, and a CJK word (read from the
# turns, not the index).
#
#   bench/run_search_bench.sh [--turns 100000] [--runs 20] [--build DIR] [--bin FILE] [--work DIR]
#
# Builds quorvel and search_archive_gen (Release) when needed, generates the
# archive once per size (bench/search_archive_gen.cpp; reused afterwards),
# reads it once to warm the page cache, then runs each query.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
turns=100000
runs=20
build="$repo/build-bench"
work=/tmp/quorvel-search-bench
bin=
while [ $# -gt 0 ]; do
  case "$1" in
    --turns) turns=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --bin) bin=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

if [ -z "$bin" ] || [ ! -x "$build/search_archive_gen" ]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BENCH=ON >/dev/null
  ninja -C "$build" -j2 quorvel search_archive_gen >/dev/null
  bin=${bin:-$build/quorvel}
fi

mkdir -p "$work"
archive="$work/archive-$turns.sqlite"
if [ ! -f "$archive" ]; then
  echo "generating $turns turns into $archive"
  "$build/search_archive_gen" --out "$archive.tmp" --turns "$turns"
  mv "$archive.tmp" "$archive"
  for f in "$archive.tmp"-wal "$archive.tmp"-shm "$archive.tmp".lock; do rm -f "$f"; done
fi
echo "archive: $(du -mL "$archive" | cut -f1) MB, $turns turns"
cat "$archive" >/dev/null

run_case() {
  local name=$1
  shift
  local times=() rss=0
  for _ in $(seq "$runs"); do
    local start end kb
    start=$(date +%s%N)
    /usr/bin/time -o "$work/rss" -f %M "$bin" search --archive "$archive" "$@" >/dev/null 2>&1 || true
    kb=$(tail -1 "$work/rss")
    end=$(date +%s%N)
    times+=($(( (end - start) / 1000000 )))
    [ "$kb" -gt "$rss" ] && rss=$kb
  done
  local sorted
  sorted=$(printf '%s\n' "${times[@]}" | sort -n)
  local p50 p95
  p50=$(echo "$sorted" | awk -v n="${#times[@]}" 'NR == int((n + 1) / 2) { print }')
  p95=$(echo "$sorted" | awk -v n="${#times[@]}" 'NR == int(n * 0.95 + 0.999) { print }')
  printf '%-28s p50 %6s ms   p95 %6s ms   peak RSS %6.1f MB\n' "$name" "$p50" "$p95" "$(echo "$rss / 1024" | bc -l)"
}

# The start-up every command pays, for scale.
start_up() {
  local times=()
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    "$bin" version >/dev/null
    end=$(date +%s%N)
    times+=($(( (end - start) / 1000000 )))
  done
  printf '%-28s p50 %6s ms\n' "start-up (quorvel version)" \
    "$(printf '%s\n' "${times[@]}" | sort -n | awk -v n="${#times[@]}" 'NR == int((n + 1) / 2) { print }')"
}

start_up
run_case "rare word" zanzibarquux
run_case "common word" the
run_case "prefix" kube
run_case "phrase" '"memory leak"'
run_case "code token" std::vector
run_case "two words, --source" --source copilot build failed
run_case "CJK (turn text)" 编程
