#!/usr/bin/env bash
# The include check against a small tree of its own: a clean tree passes,
# and each include that goes the wrong way is named with its file.
set -euo pipefail
check="$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-layers.sh"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/docs" "$root/src/core/base" "$root/src/core/platform" "$root/src/core/compose" \
  "$root/src/core/app" "$root/src/cli" "$root/src/host"
cat > "$root/docs/architecture.md" <<'DOC'
```layers
base:
platform: base
compose: base platform
app: base platform compose
cli: base app
host: base app
```
DOC
printf '#include <string>\n' > "$root/src/core/base/text.h"
printf '#include "base/text.h"\n' > "$root/src/core/platform/platform.h"
printf '#include "platform/platform.h"\n#include <qpdf/QPDF.hh>\n' > "$root/src/core/compose/sheet.cpp"
printf '#include "compose/sheet.h"\n' > "$root/src/core/app/app.cpp"
printf '#include "app/app.h"\n#include "local.h"\n' > "$root/src/host/main.cpp"
printf '#include "app/app.h"\n' > "$root/src/cli/cli.cpp"

if ! output=$("$check" "$root"); then
  echo "a clean tree failed: $output"; exit 1
fi

printf '#include "app/app.h"\n' >> "$root/src/core/base/text.h"
printf '  #  include "compose/sheet.h"\n' >> "$root/src/core/platform/platform.h"
printf '#include "platform/platform.h"\n' >> "$root/src/cli/cli.cpp"
mkdir -p "$root/src/core/ofd" && printf '#include "base/text.h"\n' > "$root/src/core/ofd/page.cpp"
if output=$("$check" "$root"); then
  echo "wrong includes passed"; exit 1
fi
expected=(
  'src/core/base/text.h: includes "app/app.h", but base may not use app'
  'src/core/platform/platform.h: includes "compose/sheet.h", but platform may not use compose'
  'src/cli/cli.cpp: includes "platform/platform.h", but cli may not use platform'
  "src/core/ofd/page.cpp: folder 'ofd' is missing from the layers block of docs/architecture.md"
)
for line in "${expected[@]}"; do
  grep -qxF "$line" <<< "$output" || { printf 'missing: %s\ngot:\n%s\n' "$line" "$output"; exit 1; }
done
[ "$(wc -l <<< "$output")" -eq ${#expected[@]} ] || { printf 'extra lines:\n%s\n' "$output"; exit 1; }
echo "the include check names every wrong include"
