#!/usr/bin/env bash
# Sets up, builds and runs every test. Window tests get a virtual X display.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/build.sh"

display_pid=
trap '[ -n "$display_pid" ] && kill "$display_pid" 2>/dev/null || true' EXIT
if [ -z "${DISPLAY:-}" ]; then
  # Xvfb picks a free display itself and writes its number once it accepts
  # clients: choosing a number here raced with other runs on the same machine.
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  display_pid=$!
  for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
  display_number=$(head -n 1 "$display_file")
  rm -f "$display_file"
  [ -n "$display_number" ] || { echo "test: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$display_number"
fi
# A display is always there under this command: window tests fail without one.
export DOV_REQUIRE_DISPLAY=1
# Runs that never shade or texture do not build the renderer's raster shaders.
export QAVO_TESSEL_LAZY_SHADERS=1

"$top/tools/test-windows.sh"
cd "$top/build"
ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@"
