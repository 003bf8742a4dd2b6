#!/usr/bin/env bash
# The whole export on a generated home folder, next to its I/O floor.
#
#   bench/run_export_bench.sh [--size 2G] [--seed 1] [--runs 3] [--redact none[,all]]
#                             [--build DIR] [--bin FILE] [--work DIR] [--scratch DIR] [--keep]
#
# Builds quorvel (Release) when needed, generates the home (or reuses it) and
# runs the export in line mode with every source, every format and
# screenshots, once per output shape (and per --redact level: none leaves
# secrets alone, all masks every file). Each export alternates with its I/O
# floor --runs times: read every input byte once, copy every database once,
# and write the export's own tree again (the same files with the same sizes,
# so making thousands of small files counts on both sides). Dirty pages are
# written back (sync) before every timed step, so no step pays for the one
# before it; the page cache holds the home for both. Prints for each: input
# and output bytes, the best wall time and the spread of the runs, MB/s,
# peak memory, the best floor and its parts, and the ratio of the bests.
# --bin measures another quorvel (an earlier build, for a before and after);
# --keep keeps the last export of each kind.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
size=2G
seed=1
runs=3
redacts=none
keep=0
build="$repo/build-bench"
work=/tmp/quorvel-bench
scratch=
bin=
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --redact) redacts=${2//,/ }; shift 2 ;;
    --keep) keep=1; shift ;;
    --build) build=$2; shift 2 ;;
    --bin) bin=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --scratch) scratch=$2; shift 2 ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
# The program's own default is RAM-backed scratch storage; the benchmark
# keeps its snapshots in a folder of its own there.
if [ -z "$scratch" ]; then
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch=/dev/shm/quorvel-bench-scratch; else scratch="$work/scratch"; fi
fi

[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (scripts/install-deps.sh installs it)" >&2; exit 1; }

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target quorvel records_size write_floor -- -j2 >/dev/null
bin=${bin:-$build/quorvel}

home="$work/home-$size-s$seed"
mkdir -p "$work" "$scratch"
echo "generating $home ..." >&2
/usr/bin/python3 "$repo/bench/homegen_big.py" --size "$size" --seed "$seed" --out "$home"

now() { echo "$EPOCHREALTIME"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
tree_bytes() { find "$1" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f", s }'; }
mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }

input_bytes=$(tree_bytes "$home")
files=$(find "$home" -type f | wc -l)
dbs=$(find "$home" -type f -name state.vscdb | wc -l)
db_bytes=$(find "$home" -type f -name 'state.vscdb*' -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f", s }')

# Warm the page cache so that the export and the floor both read from memory.
find "$home" -type f -print0 | xargs -0 cat >/dev/null

# Each timed step starts with no dirty pages left by the step before.
timed() {
  sync
  local t0; t0=$(now)
  "$@"
  elapsed "$t0" "$(now)"
}

read_home() { find "$home" -type f -print0 | xargs -0 cat >/dev/null; }

copy_databases() {
  local dst="$scratch/floor"
  mkdir -p "$dst"
  while IFS= read -r -d '' db; do
    cp -- "$db" "$dst/copy"
    rm -f -- "$dst/copy"
  done < <(find "$home" -type f -name 'state.vscdb*' -print0)
  rmdir "$dst"
}

write_tree() { "$build/write_floor" "$1" <"$2" >/dev/null; }

# Answers in question order: all source groups (the pre-ticked default),
# all agents, the shape, every format, screenshots, the folder, the
# default file-name pattern.
export_once() {
  local shape=$1 redact=$2 out=$3 log=$4 timing=$5
  printf '\n\n%s\n1,2,3,4,5,6,7,8\ny\n%s\n\n' "$shape" "$out" |
    HOME="$home" QUORVEL_SCRATCH_DIR="$scratch" /usr/bin/time -f '%e %M' -o "$timing" "$bin" export --redact "$redact" \
      >"$log" 2>&1
}

echo "measuring the records ..." >&2
records_line=$(cd "$work" && HOME="$home" QUORVEL_SCRATCH_DIR="$scratch" "$build/records_size")
records_bytes=$(sed -n 's/.*records_bytes=\([0-9]*\).*/\1/p' <<<"$records_line")

printf '\nhome %s (seed %s): %s files, %s databases (%s MB), load average %s\n' \
  "$home" "$seed" "$files" "$dbs" "$(mb "$db_bytes")" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf 'records: %s\n' "$records_line"
printf 'best of %s runs each, export and floor alternating; spread = slowest - fastest\n' "$runs"
printf '%-9s %-6s %9s %9s %7s %7s %7s %8s %7s %7s %7s %7s %7s %6s %s\n' shape redact in_MB out_MB files wall_s spread \
  MB/s peak_MB read_s copy_s write_s floor_s ratio mem_ok
floor_tree="$work/floor-out"
for shape in 1 2; do
  for redact in $redacts; do
    name=$([ "$shape" = 1 ] && echo separate || echo merged)
    out="$work/out-$name-$redact"
    log="$work/export-$name-$redact.log"
    timing="$work/time-$name-$redact.txt"
    manifest="$work/manifest-$name-$redact.txt"
    walls=() peaks=() floors=() reads=() copies=() writes=()
    for ((run = 1; run <= runs; run++)); do
      echo "exporting ($name, --redact $redact, run $run of $runs) ..." >&2
      rm -rf "$out" "$floor_tree"
      timed export_once "$shape" "$redact" "$out" "$log" "$timing" >/dev/null
      if grep -q "Editor check" "$log" || ! grep -q "README.txt" "$log"; then
        echo "the export did not run through; see $log" >&2
        exit 1
      fi
      read -r wall peak_kb <"$timing"
      walls+=("$wall") peaks+=("$peak_kb")
      find "$out" -type f -printf '%s\t%P\n' >"$manifest"
      [ "$keep" = 1 ] && [ "$run" = "$runs" ] || rm -rf "$out"
      echo "floor ($name, run $run of $runs) ..." >&2
      r=$(timed read_home)
      c=$(timed copy_databases)
      w=$(timed write_tree "$floor_tree" "$manifest")
      rm -rf "$floor_tree"
      reads+=("$r") copies+=("$c") writes+=("$w")
      floors+=("$(awk -v a="$r" -v b="$c" -v c="$w" 'BEGIN { printf "%.2f", a + b + c }')")
    done
    out_bytes=$(awk -F'\t' '{ s += $1 } END { printf "%.0f", s }' "$manifest")
    out_files=$(wc -l <"$manifest")
    awk -v shape="$name" -v redact="$redact" -v in_b="$input_bytes" -v out_b="$out_bytes" -v nfiles="$out_files" \
      -v walls="${walls[*]}" -v peaks="${peaks[*]}" -v floors="${floors[*]}" -v reads="${reads[*]}" \
      -v copies="${copies[*]}" -v writes="${writes[*]}" -v rec="$records_bytes" 'BEGIN {
        n = split(walls, W, " "); split(peaks, P, " "); split(floors, F, " ")
        split(reads, R, " "); split(copies, C, " "); split(writes, X, " ")
        bw = 1; bf = 1; peak = 0
        for (i = 1; i <= n; i++) {
          if (W[i] + 0 < W[bw] + 0) bw = i
          if (F[i] + 0 < F[bf] + 0) bf = i
          if (P[i] + 0 > peak) peak = P[i] + 0
        }
        lo = W[1] + 0; hi = lo
        for (i = 1; i <= n; i++) { if (W[i] + 0 < lo) lo = W[i] + 0; if (W[i] + 0 > hi) hi = W[i] + 0 }
        limit = rec + 256 * 1048576
        printf "%-9s %-6s %9.1f %9.1f %7d %7.2f %7.2f %8.1f %7.1f %7.2f %7.2f %7.2f %7.2f %6.2f %s\n",
          shape, redact, in_b / 1048576, out_b / 1048576, nfiles, W[bw], hi - lo, in_b / 1048576 / W[bw], peak / 1024,
          R[bf], C[bf], X[bf], F[bf], W[bw] / F[bf], (peak * 1024 <= limit ? "yes" : "no")
        printf "          runs: export %s; floor %s\n", walls, floors
      }'
  done
done
printf 'mem_ok: peak <= records (%s MB) + 256 MB. Logs: %s\n' "$(mb "$records_bytes")" "$work"
