# Sourced by the scripts that run node sessions (e2e/, browser/): installs
# the packages pinned by a folder's package-lock.json into a directory of
# the build, and copies the folder's session scripts beside them.
#
#   prepare_npm_dir <package folder> <npm dir> <timeout s>
#
# Returns 77 (skipped) when npm ci fails (no registry, or the time-out).
# Sessions run side by side: one installs while the others wait for it.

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

prepare_npm_dir() {
  local package_dir=$1 npm_dir=$2 timeout_s=$3
  mkdir -p "$npm_dir"
  exec 9>"$npm_dir.lock"
  flock 9
  # The committed lock file fixes every package; it is installed as it stands.
  if ! installed_as_pinned "$package_dir" "$npm_dir" || ! cmp -s "$package_dir/package-lock.json" "$npm_dir/package-lock.json"; then
    cp "$package_dir/package.json" "$package_dir/package-lock.json" "$npm_dir/"
    echo "installing the pinned packages of $package_dir into $npm_dir"
    local install=(npm ci --no-audit --no-fund --loglevel=error)
    if command -v timeout >/dev/null 2>&1; then
      install=(timeout "$timeout_s" "${install[@]}")
    fi
    if ! (cd "$npm_dir" && "${install[@]}"); then
      echo "skipped: npm ci failed (no registry, or a timeout of ${timeout_s} s)"
      exec 9>&-
      return 77
    fi
  fi
  # An ES module resolves packages from its own directory, not from NODE_PATH.
  # Replaced by a rename, and only when changed: another session may be
  # reading them.
  local script target
  for script in "$package_dir"/*.mjs; do
    target="$npm_dir/$(basename "$script")"
    cmp -s "$script" "$target" || { cp "$script" "$target.tmp" && mv "$target.tmp" "$target"; }
  done
  exec 9>&-
}
