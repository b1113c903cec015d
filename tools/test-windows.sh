#!/usr/bin/env bash
# Cross-builds the render interface and its Direct3D 12 tests for Windows
# (mingw-w64, cmake/mingw-w64.cmake) into build/windows and runs the tests
# under Wine in a prefix of their own. Needs an X display (tools/test.sh
# starts one). Extra arguments go to ctest.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out="$top/build/windows"
[ -n "${DISPLAY:-}" ] || { echo "test-windows: Wine needs an X display (DISPLAY is not set)" >&2; exit 1; }

cmake -S "$top" -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out"

export WINEPREFIX="$out/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
# One Wine server for the whole run (it answers 2 when one already runs for
# the prefix), ended with the prefix's own command.
wineserver -p 2>/dev/null || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "test-windows: creating the Wine prefix"
  wineboot -i >/dev/null 2>&1
fi
cd "$out"
ctest --output-on-failure --timeout 300 -j 4 "$@"
