#!/usr/bin/env bash
# The page's import check against a small tree of its own: a clean tree
# passes, and each import that goes the wrong way is named with its file,
# stylesheets and dynamic imports included.
set -euo pipefail
check="$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-page-imports.sh"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
src="$root/frontend/src"
mkdir -p "$root/docs" "$src/base" "$src/queue" "$src/preview" "$src/page" "$src/styles"
cat > "$root/docs/architecture.md" <<'DOC'
```page-imports
base:
queue: base
preview: base
page: base queue preview
styles:
main: page styles
```
DOC
printf "export const text = 'a';\n" > "$src/base/text.js"
printf "import { text } from '../base/text.js';\nimport './queue.css';\nimport { local } from './model.js';\n" > "$src/queue/queue-service.js"
printf "import ExcelJS from 'exceljs';\n// import { x } from '../queue/model.js';\n" > "$src/preview/sheets.js"
printf "import {\n  a,\n  b,\n} from '../queue/queue-service.js';\nconst load = () => import('../preview/sheets.js');\n" > "$src/page/startup.js"
printf "import './styles/main.css';\nimport { startPage } from './page/startup.js';\n" > "$src/main.js"

if ! output=$("$check" "$root"); then
  echo "a clean tree failed: $output"; exit 1
fi

printf "import { startPage } from '../page/startup.js';\n" >> "$src/base/text.js"
printf "import '../queue/queue.css';\n" >> "$src/preview/sheets.js"
printf "export {\n  rows,\n} from '../preview/sheets.js';\n" >> "$src/queue/queue-service.js"
printf "const later = () => import(\"../main.js\");\n" >> "$src/page/startup.js"
mkdir -p "$src/update" && printf "export const x = 1;\n" > "$src/update/update-service.js"
if output=$("$check" "$root"); then
  echo "wrong imports passed"; exit 1
fi
expected=(
  'frontend/src/base/text.js: imports "../page/startup.js", but base may not use page'
  'frontend/src/page/startup.js: imports "../main.js", but page may not use main'
  'frontend/src/preview/sheets.js: imports "../queue/queue.css", but preview may not use queue'
  'frontend/src/queue/queue-service.js: imports "../preview/sheets.js", but queue may not use preview'
  "frontend/src/update/update-service.js: part 'update' is missing from the page-imports block of docs/architecture.md"
)
for line in "${expected[@]}"; do
  grep -qxF "$line" <<< "$output" || { printf 'missing: %s\ngot:\n%s\n' "$line" "$output"; exit 1; }
done
[ "$(wc -l <<< "$output")" -eq ${#expected[@]} ] || { printf 'extra lines:\n%s\n' "$output"; exit 1; }
echo "the page's import check names every wrong import"
