#!/usr/bin/env bash
# Builds everything and runs every test layer: page unit tests, core tests, browser tests (Chromium
# and WebKitGTK) and whole-program tests. Runs all layers, then fails if any failed.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export BRIVEL_BUILD_DIR="${BRIVEL_BUILD_DIR:-$root/build}"
build="$BRIVEL_BUILD_DIR"

"$root/scripts/deps.sh" --test || exit 1
"$root/scripts/build.sh" -DBRIVEL_TESTS=ON || exit 1

failed=()
layer() {
  local name="$1"; shift
  echo "=== $name"
  if ! "$@"; then failed+=("$name"); fi
}

layer "page unit tests (vitest)" bash -c "cd '$root/ui' && npx vitest run"
layer "core tests (ctest)" ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
layer "browser tests (node --test)" bash -c "cd '$root/ui' && node --test --test-concurrency=1 e2e/"
# The page in WebKitGTK, the program's own engine, through WebKitWebDriver: where it differs from
# Chromium (keyboard, dialogs, clipboard, pointer, narrow layout, long readings, look).
layer "WebKitGTK page tests (node --test)" bash -c "cd '$root/ui' && node --test --test-concurrency=1 webkit/"
# Whole-program tests open the companion port 127.0.0.1:47613; in a network namespace of their own
# (root only) no other program on this machine can hold it, and nothing they start reaches a network.
private_net=()
if [[ $EUID -eq 0 ]] && unshare -n true 2>/dev/null && command -v ip >/dev/null; then
  private_net=(unshare -n sh -c 'ip link set lo up && exec "$@"' sh)
else
  echo "note: no private network namespace; the companion-port tests need 127.0.0.1:47613 free"
fi
# Every test runs once: one that fails on a busy machine is a fault to mend, never to run again.
if compgen -G "$root/tests/desktop/test_*.py" >/dev/null; then
  layer "whole-program tests (pytest)" "${private_net[@]}" env BRIVEL_BIN="$build/brivel" /usr/bin/python3 -m pytest -q \
    -o cache_dir="$build/pytest-cache" "$root/tests/desktop"
fi
for extra in "$root"/scripts/test.d/*.sh; do
  [[ -e "$extra" ]] && layer "$(basename "$extra" .sh)" bash "$extra"
done

if ((${#failed[@]})); then
  echo "FAILED layers: ${failed[*]}"
  exit 1
fi
echo "all test layers passed"
