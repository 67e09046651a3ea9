#!/usr/bin/env bash
# Builds the page and the core into build/. Assumes scripts/deps.sh has run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BRIVEL_BUILD_DIR:-$root/build}"

(cd "$root/ui" && npm run --silent build)
extra=()
if [[ -f "$root/scripts/llama-env.sh" ]]; then source "$root/scripts/llama-env.sh"; extra+=("-DLLAMA_ROOT=$LLAMA_ROOT"); fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" "$@" >/dev/null
cmake --build "$build"
