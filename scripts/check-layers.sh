#!/usr/bin/env bash
# Fails when a source file includes a header of a layer it may not use.
# The allowed directions are the "layers" block of docs/architecture.md:
# one line per folder, "folder: what it may use". A folder may always use
# itself; an include whose first path element names no folder of the table
# (a host header, a library) is not checked. Tests and benchmarks may use
# everything and are not checked.
#   scripts/check-layers.sh [source-root]   (default: this repository)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "${1:-$here/..}"

declare -A allowed
# shellcheck source=lib/direction-rules.sh
source "$here/lib/direction-rules.sh"
read_direction_rules layers check-layers

# The layer of a source file: the folder under src/core, or cli/host.
layer_of() {
  case $1 in
    src/core/*) local rest=${1#src/core/}; echo "${rest%%/*}" ;;
    src/*) local rest=${1#src/}; echo "${rest%%/*}" ;;
  esac
}

status=0
while IFS= read -r -d '' file; do
  layer=$(layer_of "$file")
  if [ -z "${allowed[$layer]+set}" ]; then
    echo "$file: folder '$layer' is missing from the layers block of docs/architecture.md"
    status=1
    continue
  fi
  while IFS= read -r include; do
    target=${include%%/*}
    [ "$target" = "$include" ] && continue         # a header beside the file
    [ -z "${allowed[$target]+set}" ] && continue    # not one of ours
    case ${allowed[$layer]} in
      *" $target "*) ;;
      *) echo "$file: includes \"$include\", but $layer may not use $target"; status=1 ;;
    esac
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find src/core src/cli src/host -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

if [ $status -eq 0 ]; then echo "layers check out"; fi
exit $status
