# Sourced by the direction checks: reads the fenced block named $1 of
# docs/architecture.md ("name: what it may use", one line each) into the
# associative array `allowed` (name -> " name uses... "), so that a name may
# always use itself. Exits with 2, naming the block, when there is none.
read_direction_rules() {
  local block=$1 checker=$2 rules line name uses
  rules=$(awk -v fence="\`\`\`$block" '$0 == fence {inside = 1; next} inside && /^```/ {exit} inside && NF {print}' docs/architecture.md)
  if [ -z "$rules" ]; then
    echo "$checker: no $block block in docs/architecture.md" >&2
    exit 2
  fi
  while IFS= read -r line; do
    name=${line%%:*}
    uses=${line#*:}
    allowed[$name]=" $name $(echo $uses) "
  done <<< "$rules"
}
