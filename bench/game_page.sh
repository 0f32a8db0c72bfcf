#!/usr/bin/env bash
# The game page on a phone profile, in Debian's Chromium against a local
# node with 600 lots around the map's first view: the first load to a usable
# map with the CPU slowed 4x (time and bytes, beside the same load at full
# speed), a viewport of 600 lots drawn (beside the same 600 hexagons given to
# Leaflet directly), and the JS heap while the map is panned.
#   bench/game_page.sh [build_dir] [minutes of panning, default 10]
# Needs node, npm (the packages of tests/browser/package-lock.json) and
# /usr/bin/chromium.
set -euo pipefail

BUILD=${1:-./build}
MINUTES=${2:-10}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tests="$here/../tests/browser"
build_dir=$(cd "$BUILD" && pwd)
npm_dir="$build_dir/browser-npm"

# shellcheck source=../tests/support/npm_packages.sh
source "$here/../tests/support/npm_packages.sh"
prepare_npm_dir "$tests" "$npm_dir" 300
cp "$here/game_page.mjs" "$npm_dir/bench_game_page.mjs"
cd "$npm_dir"
ROZEVE_SOURCE_DIR=$(cd "$here/.." && pwd) ROZEVE_PAN_MINUTES=$MINUTES \
  exec node bench_game_page.mjs "$build_dir/rozeve" "$build_dir/browser-work"
