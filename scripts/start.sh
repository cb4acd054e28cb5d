#!/usr/bin/env bash
# Starts the built program. Without a display it runs inside a private Xvfb
# with a small window manager (a frameless window cannot be moved or
# maximised without one).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
EXE="$BUILD_DIR/src/host/xh-invoice-printer"
if [ ! -x "$EXE" ]; then
  echo "start: $EXE is not built (run ./run.sh)" >&2
  exit 1
fi

if [ "$(id -u)" -eq 0 ] && [ -z "${QTWEBENGINE_DISABLE_SANDBOX:-}" ]; then
  echo "start: running as root, so setting QTWEBENGINE_DISABLE_SANDBOX=1 (the web engine's sandbox cannot run as root)"
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi

if [ -z "${DISPLAY:-}" ]; then
  echo "start: no DISPLAY; starting the program under Xvfb (software rendering)"
  export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:-} --disable-gpu"
  exec xvfb-run -a -s "-screen 0 1440x1029x24 -nolisten tcp" \
    sh -c 'openbox --sm-disable >/dev/null 2>&1 & exec "$@"' start "$EXE" "$@"
fi
exec "$EXE" "$@"
