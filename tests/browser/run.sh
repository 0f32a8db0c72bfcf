#!/usr/bin/env bash
# Runs one browser session (a .mjs file beside this script) against the
# node binary, with the packages of the committed lock file and Debian's
# Chromium.
#   run.sh <session.mjs> <rozeve binary> <build dir>
# Exit status 77 (skipped) when node, npm, Chromium or the packages are not
# at hand.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../support/npm_packages.sh
source "$here/../support/npm_packages.sh"

chromium=${ROZEVE_CHROMIUM:-/usr/bin/chromium}
if [[ ! -x "$chromium" ]]; then
  echo "skipped: no Chromium at $chromium (apt-get install chromium)"
  exit "$NPM_SKIP"
fi
start_npm_session "$here" browser-npm "$@"

cd "$npm_dir"
ROZEVE_SOURCE_DIR=$(cd "$here/../.." && pwd) ROZEVE_CHROMIUM=$chromium \
  exec node "$session" "$binary" "$build_dir/browser-work"
