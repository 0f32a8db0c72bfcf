# Sourced by the scripts that run node sessions (e2e/, browser/): installs
# the packages pinned by a folder's package-lock.json into a directory of
# the build, and copies the folder's session scripts beside them.
#
#   start_npm_session <package folder> <npm dir name> <session.mjs> <rozeve binary> <build dir>
#
# Sessions run side by side: one installs while the others wait for it.

readonly NPM_SKIP=77
# npm ci of the pinned packages, from a cold cache.
readonly NPM_INSTALL_TIMEOUT_S=300

installed_as_pinned() {
  node -e '
    const fs = require("fs");
    const [manifest, modules] = process.argv.slice(1);
    const pinned = JSON.parse(fs.readFileSync(manifest, "utf8")).dependencies;
    for (const [name, version] of Object.entries(pinned)) {
      try {
        if (JSON.parse(fs.readFileSync(`${modules}/${name}/package.json`, "utf8")).version !== version) process.exit(1);
      } catch { process.exit(1); }
    }' "$1/package.json" "$2/node_modules"
}

# Returns 77 (skipped) when npm ci fails (no registry, or the time-out), 1
# when a step of its own fails. Callers run it as `prepare_npm_dir ... ||`,
# where set -e does not act: each step returns on failure itself.
prepare_npm_dir() {
  local package_dir=$1 npm_dir=$2 timeout_s=$3
  mkdir -p "$npm_dir" || return 1
  exec 9>"$npm_dir.lock" || return 1
  flock 9 || return 1
  # The committed lock file fixes every package; it is installed as it stands.
  if ! installed_as_pinned "$package_dir" "$npm_dir" || ! cmp -s "$package_dir/package-lock.json" "$npm_dir/package-lock.json"; then
    cp "$package_dir/package.json" "$package_dir/package-lock.json" "$npm_dir/" || return 1
    echo "installing the pinned packages of $package_dir into $npm_dir"
    local install=(npm ci --no-audit --no-fund --loglevel=error)
    if command -v timeout >/dev/null 2>&1; then
      install=(timeout "$timeout_s" "${install[@]}")
    fi
    if ! (cd "$npm_dir" && "${install[@]}"); then
      echo "skipped: npm ci failed (no registry, or a timeout of ${timeout_s} s)"
      exec 9>&-
      return "$NPM_SKIP"
    fi
  fi
  # An ES module resolves packages from its own directory, not from NODE_PATH.
  # Replaced by a rename, and only when changed: another session may be
  # reading them.
  local script target
  for script in "$package_dir"/*.mjs; do
    target="$npm_dir/$(basename "$script")"
    if ! cmp -s "$script" "$target"; then
      cp "$script" "$target.tmp" && mv "$target.tmp" "$target" || {
        echo "cannot copy $script into $npm_dir"
        exec 9>&-
        return 1
      }
    fi
  done
  exec 9>&-
}

# What the session scripts share before they run node: checks the call and
# that node and npm are installed, prepares <build dir>/<npm dir name>, and
# sets session, binary, build_dir and npm_dir. Exits 2 on a wrong call, 77
# (skipped) when node, npm or the packages are not at hand, 1 when a step
# fails.
start_npm_session() {
  local package_dir=$1 npm_name=$2
  shift 2
  if [[ $# -ne 3 ]]; then
    echo "usage: $0 <session.mjs> <rozeve binary> <build dir>" >&2
    exit 2
  fi
  local tool
  for tool in node npm; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "skipped: '$tool' is not installed"
      exit "$NPM_SKIP"
    fi
  done
  session=$1
  mkdir -p "$3"
  binary=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
  build_dir=$(cd "$3" && pwd)
  npm_dir="$build_dir/$npm_name"
  local status=0
  prepare_npm_dir "$package_dir" "$npm_dir" "$NPM_INSTALL_TIMEOUT_S" || status=$?
  if [[ $status -ne 0 ]]; then
    exit "$status"
  fi
}
