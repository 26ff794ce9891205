# What the comparison scripts share; each sources it after `set -euo pipefail`.

# Stops with a message unless every path given is a built program.
need_built() {
  local program
  for program in "$@"; do
    [ -x "$program" ] || { echo "no $program: build first" >&2; exit 1; }
  done
}

# Stops with a message unless every tool given is on PATH.
need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup.sh installs it)" >&2; exit 1; }
  done
}
