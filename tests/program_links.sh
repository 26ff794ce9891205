#!/usr/bin/env bash
# What the programs link. QRV2PCX and qrvtool draw nothing: neither may need SDL2 (readelf -d) or
# hold any code of the machine, the stand-in for the PC (symbols of namespace platform), or of
# the display. QRVVIEW, which shows pictures, holds both, so the check is seen to find them.
#   program_links.sh QRV2PCX qrvtool QRVVIEW
set -uo pipefail
failed=0

needs_sdl() { readelf -dW "$1" | grep -E '\(NEEDED\)' | grep -q 'libSDL2'; }
# Defined functions and objects of the machine or the display (demangled names).
machine_symbols() {
  readelf -sW --demangle "$1" | awk '$7 != "UND"' |
    grep -E ' (platform::|InitVesa|SetBankA|ShowScreen|WaitRetrace|Int386)' | head -n 3
}

for program in "$1" "$2"; do
  if needs_sdl "$program"; then
    echo "FAIL: $program needs SDL2:"; readelf -dW "$program" | grep NEEDED
    failed=1
  fi
  found=$(machine_symbols "$program")
  if [ -n "$found" ]; then
    echo "FAIL: $program holds code of the machine or the display:"; echo "$found"
    failed=1
  fi
done
if ! needs_sdl "$3" || [ -z "$(machine_symbols "$3")" ]; then
  echo "FAIL: $3 should need SDL2 and hold the machine; the checks above cannot be trusted"
  failed=1
fi
[ "$failed" -eq 0 ] && echo "QRV2PCX and qrvtool link neither SDL2 nor the machine"
exit "$failed"
