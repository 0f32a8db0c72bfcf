#!/usr/bin/env bash
# Runs one end-to-end session (a .mjs file beside this script) against the
# node binary, with the wallet libraries of the committed lock file.
#   run_session.sh <session.mjs> <rozeve binary> <build dir>
# Exit status 77 (skipped) when node, npm or the packages are not at hand.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../support/npm_packages.sh
source "$here/../support/npm_packages.sh"

start_npm_session "$here" e2e-npm "$@"

cd "$npm_dir"
exec node "$session" "$binary" "$build_dir/e2e-work"
