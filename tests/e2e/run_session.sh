#!/usr/bin/env bash
# Runs one end-to-end session (a .mjs file beside this script) against the
# node binary, with the wallet libraries of the committed lock file.
#   run_session.sh <session.mjs> <rozeve binary> <build dir>
# Exit status 77 (skipped) when node, npm or the packages are not at hand.
set -euo pipefail

readonly SKIP=77
# npm ci of the pinned packages, from a cold cache.
readonly INSTALL_TIMEOUT_S=300

if [[ $# -ne 3 ]]; then
  echo "usage: $0 <session.mjs> <rozeve binary> <build dir>" >&2
  exit 2
fi
for tool in node npm; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: '$tool' is not installed"
    exit "$SKIP"
  fi
done

session=$1
mkdir -p "$3"
binary=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
build_dir=$(cd "$3" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

npm_dir="$build_dir/e2e-npm"
# shellcheck source=../support/npm_packages.sh
source "$here/../support/npm_packages.sh"
prepare_npm_dir "$here" "$npm_dir" "$INSTALL_TIMEOUT_S" || exit "$SKIP"

cd "$npm_dir"
exec node "$session" "$binary" "$build_dir/e2e-work"
