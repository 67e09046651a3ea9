#!/usr/bin/env bash
# Installs what building, running and testing need; skips what is already there.
# Usage: scripts/deps.sh [--test]   (--test adds what only the tests need)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  nlohmann-json3-dev libbrotli-dev brotli libssl-dev libcurl4-openssl-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev libatspi2.0-dev at-spi2-core libx11-dev libxcb1-dev
  dbus dbus-x11 fonts-dejavu-core
  nodejs npm
)
test_packages=(
  libgtest-dev libgmock-dev googletest
  xvfb xauth evilwm xfonts-base
  chromium webkit2gtk-driver firefox-esr epiphany-browser
  python3 python3-gi python3-pytest python3-xlib python3-fusepy x11-utils gir1.2-atspi-2.0 gir1.2-gtk-3.0 gir1.2-webkit2-4.1
  iproute2 util-linux
  libreoffice-writer libreoffice-gtk3
  clang libclang-rt-14-dev
)
if [[ "${1:-}" == "--test" ]]; then packages+=("${test_packages[@]}"); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js may come from outside Debian's packages on some machines; any node >= 20 will do.
if command -v node >/dev/null && node -e 'process.exit(+process.versions.node.split(".")[0] >= 20 ? 0 : 1)'; then
  missing=("${missing[@]/nodejs}")
  missing=("${missing[@]/npm}")
fi
read -r -a missing <<<"${missing[*]}"
if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The page's packages, from the lock file; skipped when the lock has not changed since.
stamp="$root/ui/node_modules/.brivel-lock"
if [[ ! -f "$stamp" ]] || ! cmp -s "$root/ui/package-lock.json" "$stamp"; then
  (cd "$root/ui" && npm ci --no-fund --no-audit --loglevel=error)
  cp "$root/ui/package-lock.json" "$stamp"
fi

# llama.cpp, built once per commit into a cache outside the work tree.
if [[ -x "$root/scripts/llama.sh" ]]; then "$root/scripts/llama.sh"; fi
