#!/usr/bin/env bash
# Sets up, builds and runs the game: tools/run.sh --rom="/path/to/Tollvane (USA).z64" [options]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/build.sh"
exec "$top/build/runtime/dovrun" "$@"
