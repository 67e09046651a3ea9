#!/usr/bin/env bash
# Builds Brivel and starts it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
BRIVEL_TESTS=OFF "$root/scripts/build.sh" -DBRIVEL_TESTS=OFF
exec "$root/build/brivel"
