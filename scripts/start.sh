#!/usr/bin/env bash
# Starts the built program (the desktop host arrives with the host spine).
set -euo pipefail
cd "$(dirname "$0")/.."
echo "start: the desktop host is not built yet" >&2
exit 1
