#!/usr/bin/env bash
# Installs the Debian packages tolvar builds with, fetches the pinned tree-sitter
# sources from the npm registry, checks them against deps/npm-packages.lock and
# unpacks them under the build folder. With --test-tools it also fetches the
# tools of deps/npm-test-tools.lock the same way. Safe to run again: finished
# steps are skipped.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${TOLVAR_BUILD_DIR:-$here/build}
deps_dir=$build_dir/_deps

need_install=()
while read -r pkg; do
  [ -z "$pkg" ] && continue
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || need_install+=("$pkg")
done < "$here/deps/debian-packages.txt"
# npm comes with the machine's Node.js; Debian's npm only when none is there.
command -v npm >/dev/null 2>&1 || need_install+=(npm)
if [ ${#need_install[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  echo "setup: installing ${need_install[*]}"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${need_install[@]}" >/dev/null
fi

# Fetches every package a lock file names with `npm pack` (never running its
# install scripts), checks it against the integrity hash and unpacks it under
# $deps_dir/NAME-VERSION.
fetch_locked() {
  while read -r name version integrity; do
    case "$name" in ''|'#'*) continue ;; esac
    dest=$deps_dir/$name-$version
    [ -f "$dest/.verified" ] && continue
    # npm names the tarball of @scope/name "scope-name-VERSION.tgz".
    tarball=$deps_dir/$(echo "${name#@}" | tr / -)-$version.tgz
    if [ ! -f "$tarball" ]; then
      tmp=$(mktemp -d)
      packed=$(cd "$tmp" && npm pack --silent --ignore-scripts "$name@$version" | tail -n1)
      mv "$tmp/$packed" "$tarball"
      rmdir "$tmp"
    fi
    algo=${integrity%%-*}
    expected=${integrity#*-}
    actual=$(openssl dgst "-$algo" -binary "$tarball" | base64 -w0)
    if [ "$actual" != "$expected" ]; then
      rm -f "$tarball"
      echo "setup: integrity check failed for $name@$version" >&2
      exit 1
    fi
    rm -rf "$dest"
    mkdir -p "$dest"
    tar -xzf "$tarball" -C "$dest" --strip-components=1 --no-same-owner --no-same-permissions
    touch "$dest/.verified"
  done < "$1"
}

mkdir -p "$deps_dir"
fetch_locked "$here/deps/npm-packages.lock"
# The tools only the test suite runs (the SARIF validator), with --test-tools.
if [ "${1:-}" = "--test-tools" ]; then
  fetch_locked "$here/deps/npm-test-tools.lock"
  chmod u+x "$deps_dir"/@microsoft/sarif-multitool-linux-*/Sarif.Multitool
fi

cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo} \
  -DTOLVAR_DEPS_DIR="$deps_dir" >/dev/null
cmake --build "$build_dir"
