#!/usr/bin/env bash
# Installs the Debian packages that are missing: those named as arguments, or else every one
# listed in scripts/packages.txt, followed by the npm packages the browser tests load.
#
#   bash scripts/setup.sh                      everything the build and the tests need
#   bash scripts/setup.sh PACKAGE...           only these Debian packages (no npm)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -gt 0 ]; then
  wanted=("$@")
else
  mapfile -t wanted < <(grep -v '^\s*#' "$here/packages.txt" | grep -v '^\s*$')
fi
missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
[ $# -gt 0 ] && exit 0
# The npm packages the browser tests load, at pinned versions, into build-node/.
bash "$here/setup-node.sh"
