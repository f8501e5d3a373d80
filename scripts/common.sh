# Shared by the set-up scripts: package installation, build and install steps.
set -euo pipefail

QV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
QV_JOBS="$(nproc 2>/dev/null || echo 2)"

# Runs a command as root: directly when we are root, through sudo otherwise.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Debian packages the project needs; each is installed only when missing.
QV_PACKAGES=(
  g++ cmake make pkg-config git
  libcli11-dev nlohmann-json3-dev libutf8proc-dev libvterm-dev
  libcmark-gfm-dev libcmark-gfm-extensions-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  tmux python3 chromium bubblewrap ripgrep
)

# install_packages [package...]: those named, else QV_PACKAGES.
install_packages() {
  local wanted=("$@") missing=()
  if [ "${#wanted[@]}" -eq 0 ]; then wanted=("${QV_PACKAGES[@]}"); fi
  for pkg in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "==> installing: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      "${missing[@]}" </dev/null
  fi
}

# configure_and_build DIR [cmake options...]
configure_and_build() {
  local dir="$1"
  shift
  cmake -S "$QV_ROOT" -B "$QV_ROOT/$dir" "$@" >/dev/null
  cmake --build "$QV_ROOT/$dir" -j "$QV_JOBS"
}

# The daemon is installed with the binary, under <prefix>/share/quovarine/python,
# and handed to whichever interpreter runs it. Earlier set-ups copied it into
# the site directory of the python3 on PATH: such a stale copy is removed.
remove_stale_daemon_copy() {
  command -v python3 >/dev/null 2>&1 || return 0
  local purelib
  purelib="$(python3 -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')" || return 0
  [ -f "$purelib/quovarine/daemon.py" ] || return 0
  echo "==> removing the old daemon copy from $purelib"
  local sudo_cmd=()
  if [ ! -w "$purelib" ]; then sudo_cmd=(as_root); fi
  "${sudo_cmd[@]}" rm -rf "$purelib/quovarine"
}

# The MCP servers the daemon's tests run, pinned by tests/mcp/package-lock.json,
# installed with npm ci into build/mcp-servers, outside the committed tree, and
# installed again only when the lock file changes. Prints the folder, and
# nothing else on stdout: the tests find it in QUOVARINE_TEST_MCP_EVERYTHING.
install_mcp_test_servers() {
  local src="$QV_ROOT/tests/mcp" dir="$QV_ROOT/build/mcp-servers"
  local main="$dir/node_modules/@modelcontextprotocol/server-everything/dist/index.js"
  if ! command -v npm >/dev/null 2>&1 || ! command -v node >/dev/null 2>&1; then
    echo "==> installing: nodejs npm (for the MCP test servers)" >&2
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq >&2
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      nodejs npm </dev/null >&2
  fi
  if [ -f "$main" ] && cmp -s "$src/package-lock.json" "$dir/package-lock.json"; then
    echo "$dir"
    return 0
  fi
  echo "==> installing the MCP test servers into $dir" >&2
  mkdir -p "$dir"
  cp "$src/package.json" "$src/package-lock.json" "$dir/"
  npm ci --prefix "$dir" --no-audit --no-fund --loglevel=error >&2
  [ -f "$main" ] || { echo "MCP test server missing after npm ci: $main" >&2; return 1; }
  echo "$dir"
}

install_binary() {
  echo "==> installing quovarine into /usr/local (bin, share/quovarine)"
  as_root cmake --install "$QV_ROOT/build" --prefix /usr/local >/dev/null
}

setup() {
  install_packages
  configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  install_binary
  remove_stale_daemon_copy
}
