#!/usr/bin/env bash
# Installs the npm packages the browser tests load, at the versions pinned in
# tests/node/package.json, into build-node/ (QRV_NODE_PREFIX changes it; never committed).
# Asks the registry only when build-node/ does not hold exactly those versions yet.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
pins=$root/tests/node/package.json
target=${QRV_NODE_PREFIX:-$root/build-node}
installed=$target/installed-package.json  # the pins of the last install that succeeded
if cmp -s "$pins" "$installed" && [ -d "$target/node_modules" ]; then
  exit 0
fi
if ! command -v npm >/dev/null; then
  # Debian's nodejs comes without npm; other builds of nodejs bring their own.
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: npm"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends npm
fi
mkdir -p "$target"
rm -f "$installed"
cp "$pins" "$target/package.json"
echo "Installing the browser tests' npm packages into $target"
(cd "$target" && npm install --no-audit --no-fund --no-package-lock --loglevel=error)
# Every pinned package must be there at its pinned version.
node -e '
  const path = require("path");
  const target = process.argv[1];
  const pins = require(path.join(target, "package.json")).dependencies;
  for (const [name, pin] of Object.entries(pins)) {
    // An alias ("npm:pixi.js@7.4.3") puts that package under the name of the alias.
    const version = pin.replace(/^npm:.+@/, "");
    const found = require(path.join(target, "node_modules", name, "package.json")).version;
    if (found !== version) {
      console.error(`${name}: ${found} installed, ${version} pinned`);
      process.exit(1);
    }
  }' "$target"
cp "$pins" "$installed"
