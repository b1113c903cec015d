#!/usr/bin/env bash
# Sets up, builds and starts the launcher, which starts the game: tools/launch.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/build.sh"
exec "$top/build/launcher/dovlaunch" "$@"
