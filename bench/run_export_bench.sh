#!/usr/bin/env bash
# The whole export on a generated home folder, next to its I/O floor.
#
#   bench/run_export_bench.sh [--size 2G] [--seed 1] [--build DIR] [--work DIR] [--scratch DIR]
#
# Builds quorvel (Release) when needed, generates the home (or reuses it),
# runs the export in line mode with every source, every format and
# screenshots, once per output shape with secrets left alone (--redact none)
# and once with every file masked (--redact all), and prints for each: input bytes,
# output bytes, wall time, MB/s, peak memory; and, measured in the same run,
# the I/O floor (read every input byte once, copy every database once, write
# as many bytes as the export wrote) with the ratio export/floor. The page
# cache is warm for both: the home is read once before anything is timed.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
size=2G
seed=1
build="$repo/build-bench"
work=/tmp/quorvel-bench
scratch=
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --scratch) scratch=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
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
cmake --build "$build" --target quorvel records_size -- -j2 >/dev/null
bin="$build/quorvel"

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

read_floor() {
  local t0; t0=$(now)
  find "$home" -type f -print0 | xargs -0 cat >/dev/null
  elapsed "$t0" "$(now)"
}

copy_floor() {
  local t0 dst; t0=$(now)
  dst="$scratch/floor"
  mkdir -p "$dst"
  while IFS= read -r -d '' db; do
    cp -- "$db" "$dst/copy"
    rm -f -- "$dst/copy"
  done < <(find "$home" -type f -name 'state.vscdb*' -print0)
  rmdir "$dst"
  elapsed "$t0" "$(now)"
}

write_floor() {
  local bytes=$1 t0 dst; t0=$(now)
  dst="$work/floor-out"
  mkdir -p "$dst"
  head -c "$bytes" /dev/zero >"$dst/zero"
  rm -f "$dst/zero"
  rmdir "$dst"
  elapsed "$t0" "$(now)"
}

# Answers in question order: all source groups (the pre-ticked default),
# all agents, the shape, every format, screenshots, the folder, the
# default file-name pattern.
run_export() {
  local shape=$1 redact=$2 out=$3 log=$4 timing=$5
  rm -rf "$out"
  printf '\n\n%s\n1,2,3,4,5,6,7,8\ny\n%s\n\n' "$shape" "$out" |
    HOME="$home" QUORVEL_SCRATCH_DIR="$scratch" /usr/bin/time -f '%e %M' -o "$timing" "$bin" export --redact "$redact" \
      >"$log" 2>&1
  if grep -q "Editor check" "$log" || ! grep -q "README.txt" "$log"; then
    echo "the export did not run through; see $log" >&2
    exit 1
  fi
}

echo "measuring the records ..." >&2
records_line=$(cd "$work" && HOME="$home" QUORVEL_SCRATCH_DIR="$scratch" "$build/records_size")
records_bytes=$(sed -n 's/.*records_bytes=\([0-9]*\).*/\1/p' <<<"$records_line")

printf '\nhome %s (seed %s): %s files, %s databases (%s MB), load average %s\n' \
  "$home" "$seed" "$files" "$dbs" "$(mb "$db_bytes")" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf 'records: %s\n' "$records_line"
printf '%-9s %-6s %10s %10s %8s %8s %10s %8s %8s %8s %8s %7s %s\n' shape redact in_MB out_MB wall_s MB/s peak_MB \
  read_s copy_s write_s floor_s ratio mem_ok
for shape in 1 2; do
  for redact in none all; do
    name=$([ "$shape" = 1 ] && echo separate || echo merged)
    out="$work/out-$name-$redact"
    log="$work/export-$name-$redact.log"
    timing="$work/time-$name-$redact.txt"
    echo "exporting ($name, --redact $redact) ..." >&2
    run_export "$shape" "$redact" "$out" "$log" "$timing"
    read -r wall peak_kb <"$timing"
    out_bytes=$(tree_bytes "$out")
    r=$(read_floor)
    c=$(copy_floor)
    w=$(write_floor "$out_bytes")
    floor=$(awk -v a="$r" -v b="$c" -v c="$w" 'BEGIN { printf "%.2f", a + b + c }')
    awk -v shape="$name" -v redact="$redact" -v in_b="$input_bytes" -v out_b="$out_bytes" -v wall="$wall" -v peak="$peak_kb" \
      -v r="$r" -v c="$c" -v w="$w" -v floor="$floor" -v rec="$records_bytes" 'BEGIN {
        limit = rec + 256 * 1048576
        printf "%-9s %-6s %10.1f %10.1f %8.2f %8.1f %10.1f %8.2f %8.2f %8.2f %8.2f %7.2f %s\n",
          shape, redact, in_b / 1048576, out_b / 1048576, wall, in_b / 1048576 / wall, peak / 1024,
          r, c, w, floor, wall / floor, (peak * 1024 <= limit ? "yes" : "no")
      }'
  done
done
printf 'mem_ok: peak <= records (%s MB) + 256 MB. Logs and outputs: %s\n' "$(mb "$records_bytes")" "$work"
