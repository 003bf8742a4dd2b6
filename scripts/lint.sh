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
# run-clang-tidy takes regular expressions: anchor each path at the end.
patterns=()
for f in "${sources[@]}"; do patterns+=("/${f//./\\.}\$"); done
run-clang-tidy-14 -quiet -p "$build" -j "$(nproc)" "${patterns[@]}" >"$build/clang-tidy.log" 2>&1 || {
  grep -E "(warning|error):" "$build/clang-tidy.log" | sort -u >&2
  echo "clang-tidy found the above (full output: $build/clang-tidy.log)" >&2
  exit 1
}
