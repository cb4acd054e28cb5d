#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
# Let ccache share objects between build folders (the e2e service build reuses
# everything but one file).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
./scripts/setup.sh
./scripts/build.sh
./scripts/run-tests.sh "$@"
