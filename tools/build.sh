#!/usr/bin/env bash
# Sets up the machine (tools/setup.sh) and builds everything into build/.
# PC_PORT_EMBED_ELF in the environment names the game-image ELF whose built-in
# tables dovrun carries (kept in the build's cache once given).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/setup.sh"
args=()
if [ -n "${PC_PORT_EMBED_ELF:-}" ]; then args+=("-DPC_PORT_EMBED_ELF=$PC_PORT_EMBED_ELF"); fi
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${args[@]}" >/dev/null
cmake --build "$top/build"
