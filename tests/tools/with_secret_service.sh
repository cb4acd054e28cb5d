#!/usr/bin/env bash
# Runs a command inside a private D-Bus session whose secret service is
# GNOME Keyring, started and unlocked here with keyrings in a throw-away
# home, so credential tests meet a real service and never the user's own.
# The command sees XH_SECRET_SERVICE_SESSION=1. Exits 77 (skip) when a tool
# is missing; the keyring daemon ends with the session's bus.
set -euo pipefail
for tool in dbus-run-session gnome-keyring-daemon secret-tool; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "with_secret_service: $tool is not installed (Debian: dbus, gnome-keyring, libsecret-tools)" >&2
    exit 77
  fi
done
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run"
# No display: an unlock prompt must fail, never wait for a window.
unset DISPLAY WAYLAND_DISPLAY
dbus-run-session -- bash -c '
  printf %s xh-test-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  XH_SECRET_SERVICE_SESSION=1 "$@"
' with_secret_service "$@"
