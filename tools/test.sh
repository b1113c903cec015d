#!/usr/bin/env bash
# Sets up, builds and runs every test. Window tests get a virtual X display.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/build.sh"

display_pid=
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 120); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
    display_pid=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    break
  done
fi
trap '[ -n "$display_pid" ] && kill "$display_pid" 2>/dev/null || true' EXIT
# A display is always there under this command: window tests fail without one.
export DOV_REQUIRE_DISPLAY=1

"$top/tools/test-windows.sh"
cd "$top/build"
ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@"
