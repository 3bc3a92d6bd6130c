# Shared by the scripts under tools/windows: where the cross-built dependencies are cached (outside
# the clone, shared by every clone of this machine) and how to reach the cross toolchain.
# shellcheck shell=bash
windows_cache="${CINDERHOLD_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/cinderhold/windows}"
windows_host=x86_64-w64-mingw32
windows_repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
windows_jobs="${JOBS:-$(nproc)}"

# A key of the script that builds a dependency, so a changed recipe builds afresh.
recipe_key() {
  sha256sum "$@" | sha256sum | cut -c1-12
}

# Serialises builds of one dependency between clones that build at the same time.
lock_cache() {
  mkdir -p "$windows_cache"
  exec {windows_lock_fd}>"$windows_cache/.lock-$1"
  flock "$windows_lock_fd"
}
