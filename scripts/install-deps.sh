#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the benchmarks
# need. Safe to run again: packages already present are left alone.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config ccache
  libsqlite3-dev libsimdjson-dev libfmt-dev libutf8proc-dev libssl-dev libcli11-dev libzip-dev
  libhyperscan-dev
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev clang-format-14 clang-tidy-14
  python3 python3-pytest python3-pexpect sqlite3 procps
  time
  scdoc dpkg-dev file lintian
  bash-completion man-db zsh fish
  libmd4c-dev libmd4c-html0-dev libxml2-dev
  chromium chromium-driver python3-selenium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}" >&2
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
