#!/usr/bin/env bash
# Fails when a module of the page imports one of a part it may not use.
# The allowed directions are the "page-imports" block of docs/architecture.md:
# one line per part, "part: what it may use". A part is a folder of
# frontend/src, or a module directly in it by its name without ".js" (main,
# bridge). A part may always use itself. Every relative import counts,
# stylesheets and dynamic imports included; packages are not checked. Tests
# may use everything and are not checked.
#   scripts/check-page-imports.sh [source-root]   (default: this repository)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "${1:-$here/..}"

declare -A allowed
# shellcheck source=lib/direction-rules.sh
source "$here/lib/direction-rules.sh"
read_direction_rules page-imports check-page-imports

src=frontend/src

# The part of a path below frontend/src: its first folder, or a top-level module's name.
part_of() {
  local rest=${1#"$src"/}
  case $rest in
    */*) echo "${rest%%/*}" ;;
    *) echo "${rest%.*}" ;;
  esac
}

status=0
while IFS= read -r -d '' file; do
  part=$(part_of "$file")
  if [ -z "${allowed[$part]+set}" ]; then
    echo "$file: part '$part' is missing from the page-imports block of docs/architecture.md"
    status=1
    continue
  fi
  dir=$(dirname "$file")
  # Specifiers of static, side-effect, re-export and dynamic imports; comment lines are skipped.
  while IFS= read -r imported; do
    case $imported in ./* | ../*) ;; *) continue ;; esac
    target=$(realpath -m --relative-to=. "$dir/$imported")
    case $target in
      "$src"/*) ;;
      *) echo "$file: imports \"$imported\", which lies outside $src"; status=1; continue ;;
    esac
    used=$(part_of "$target")
    case ${allowed[$part]} in
      *" $used "*) ;;
      *) echo "$file: imports \"$imported\", but $part may not use $used"; status=1 ;;
    esac
  done < <(grep -vE '^[[:space:]]*(//|\*|/\*)' "$file" \
    | grep -oE "(\bfrom|\bimport)[[:space:]]*\(?[[:space:]]*['\"][^'\"]+['\"]" \
    | sed -E "s/.*['\"]([^'\"]+)['\"]$/\1/")
done < <(find "$src" -type f \( -name '*.js' -o -name '*.mjs' \) -print0 | sort -z)

if [ $status -eq 0 ]; then echo "page imports check out"; fi
exit $status
