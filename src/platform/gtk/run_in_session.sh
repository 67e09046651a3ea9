#!/usr/bin/env bash
# Runs a command in a throwaway desktop session: Xvfb on a free display, a private session bus
# (dbus-run-session) and HOME/XDG folders in a temporary folder that is removed afterwards.
set -uo pipefail
tmp="$(mktemp -d)"
xvfb_pid=""
cleanup() { [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
mkdir -p "$tmp/config" "$tmp/data" "$tmp/cache" "$tmp/runtime"
chmod 700 "$tmp/runtime"
export HOME="$tmp" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache"
export XDG_RUNTIME_DIR="$tmp/runtime" GDK_BACKEND=x11
unset NO_AT_BRIDGE WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS DISPLAY

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 150); do
  grep -q . "$tmp/display" 2>/dev/null && break
  sleep 0.1
done
if ! grep -q . "$tmp/display"; then echo "Xvfb did not start" >&2; cat "$tmp/xvfb.log" >&2; exit 1; fi
export DISPLAY=":$(head -n1 "$tmp/display")"
dbus-run-session -- "$@"
