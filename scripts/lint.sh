#!/usr/bin/env bash
# Checks the rules the tools can keep: every tracked C++ file is formatted as
# .clang-format says, and clang-tidy (.clang-tidy: naming, no leading
# underscores, bugprone checks) finds nothing in src/, tests beside the code
# included. Fails on the first kind of violation it finds.
#   scripts/lint.sh [build-folder]   (default: build; configured here if needed,
#                                      since clang-tidy reads its compile_commands.json)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cd "$root"

mapfile -t files < <(git ls-files '*.cpp' '*.h')
echo "clang-format: ${#files[@]} files" >&2
clang-format-14 --dry-run -Werror "${files[@]}"

if [ ! -f "$build/compile_commands.json" ]; then
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
fi
mapfile -t sources < <(git ls-files 'src/*.cpp')
echo "clang-tidy: ${#sources[@]} files" >&2
# A file whose key (scripts/tidy_keys.py: tool, settings, flags, preprocessed
# text) passed before passes again: only the others are checked.
cache="${XDG_CACHE_HOME:-$HOME/.cache}/quorvel/clang-tidy"
mkdir -p "$cache"
declare -A key_of
todo=()
while read -r file key; do
  key_of[$file]="$key"
  if [ "$key" = "-" ] || [ ! -e "$cache/$key" ]; then todo+=("$file"); fi
done < <("$root/scripts/tidy_keys.py" "$build" "$root" "${sources[@]}")
echo "clang-tidy: $(( ${#sources[@]} - ${#todo[@]} )) unchanged since a clean check, ${#todo[@]} to check" >&2
[ ${#todo[@]} -eq 0 ] && exit 0
# One clang-tidy per file, so that each clean file is remembered even when
# another fails.
export build cache
logs="$build/clang-tidy"
rm -rf "$logs" && mkdir -p "$logs"
export logs
for f in "${todo[@]}"; do printf '%s %s\n' "$f" "${key_of[$f]}"; done |
  xargs -P "$(nproc)" -n 2 bash -c '
    log="$logs/$(printf %s "$0" | tr / _).log"
    if clang-tidy-14 -p "$build" --quiet "$0" >"$log" 2>&1; then
      [ "$1" = "-" ] || : >"$cache/$1"
    else
      exit 1
    fi' || {
  cat "$logs"/*.log >"$build/clang-tidy.log"
  grep -E "(warning|error):" "$build/clang-tidy.log" | sort -u >&2
  echo "clang-tidy found the above (full output: $build/clang-tidy.log)" >&2
  exit 1
}
