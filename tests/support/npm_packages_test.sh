#!/usr/bin/env bash
# prepare_npm_dir with its packages already in place (no npm ci): the
# session scripts are copied, and a step that fails ends it with status 1
# instead of leaving a session to run without its scripts.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=npm_packages.sh
source "$here/npm_packages.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# A package folder pinning nothing, installed already.
package=$work/package
npm_dir=$work/npm
mkdir -p "$package" "$npm_dir"
echo '{"dependencies":{}}' > "$package/package.json"
echo '{"lockfileVersion":3}' > "$package/package-lock.json"
cp "$package/package-lock.json" "$npm_dir/"

expect_status() {
  local expected=$1 what=$2 status=0
  prepare_npm_dir "$package" "$npm_dir" 5 >/dev/null || status=$?
  if [[ $status -eq $expected ]]; then
    echo "ok    $what (status $status)"
  else
    echo "FAIL  $what: status $status, expected $expected"
    failed=1
  fi
}

echo 'console.log(1);' > "$package/session.mjs"
expect_status 0 "the scripts are copied"
if ! cmp -s "$package/session.mjs" "$npm_dir/session.mjs"; then
  echo "FAIL  the copy is the script"
  failed=1
fi
# A script that cannot be read: its copy fails.
ln -s "$work/gone.mjs" "$package/broken.mjs"
expect_status 1 "a script that cannot be copied fails the preparation"
rm "$package/broken.mjs"
# The npm directory cannot be made: a file stands in its place.
rm -rf "$npm_dir"
echo x > "$npm_dir"
expect_status 1 "an npm directory that cannot be made fails the preparation"
exit "$failed"
