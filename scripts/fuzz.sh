#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang (folder build-fuzz) and runs
# each one in turn for a bounded time, starting from its seeds. A crash, a
# leak, undefined behaviour or a failed check stops the script with a failure;
# the input that caused it is left in build-fuzz/artifacts/<target>/. Inputs
# that reach new code are kept in build-fuzz/corpus/<target>/ for the next run.
#
#   scripts/fuzz.sh                      every target for 30 s (what CI runs)
#   scripts/fuzz.sh --seconds 3600 json  one target for an hour
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"
seconds=30
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$root"/fuzz/*_fuzz.cpp; do
    name="$(basename "$f" _fuzz.cpp)"
    targets+=("$name")
  done
fi

# The dictionary each target uses, by target name.
declare -A dict=(
  [json]=json [import]=json [json_lines]=json [copilot_log]=json [store_files]=json [images]=json [state_db]=json [cloud]=json
  [base64]=base64 [data_url]=data_url [text]=text [redact]=redact [markdown_html]=markdown_html [reply_html]=html [svg]=svg
)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DQUORVEL_FUZZ=ON -DQUORVEL_TESTS=OFF -DQUORVEL_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/%/_fuzz}"

# The files the targets write for path-based readers go to a folder of this
# run, removed at its end however the targets ended.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then work_parent=/dev/shm; else work_parent="${TMPDIR:-/tmp}"; fi
QUORVEL_FUZZ_DIR="$(mktemp -d "$work_parent/quorvel-fuzz-run-XXXXXX")"
export QUORVEL_FUZZ_DIR
trap 'rm -rf -- "$QUORVEL_FUZZ_DIR"' EXIT

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$build/artifacts/$t/")
  if [ -n "${dict[$t]:-}" ]; then args+=(-dict="$root/fuzz/dict/${dict[$t]}.dict"); fi
  log="$build/$t.log"
  dirs=("$build/corpus/$t" "$root/fuzz/corpus/$t")
  if [ -d "$root/fuzz/regressions/$t" ]; then dirs+=("$root/fuzz/regressions/$t"); fi
  if "$build/fuzz/${t}_fuzz" "${args[@]}" "${dirs[@]}" >"$log" 2>&1; then
    execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
    echo "$t: ${execs:-?} executions in ${seconds} s, no failure"
  else
    echo "$t: FAILED, see $log and $build/artifacts/$t/" >&2
    tail -n 40 "$log" >&2
    status=1
  fi
done
exit "$status"
