#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian 12 machine.
# A second run finds everything in place and does nothing.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
deps="$top/.deps"
prefix="$deps/prefix"
mkdir -p "$deps"

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

debian_packages=(
  build-essential cmake ninja-build pkg-config dpkg-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libvulkan-dev libvulkan-volk-dev spirv-headers glslang-tools glslang-dev spirv-tools
  vulkan-validationlayers vulkan-tools
  nlohmann-json3-dev libxxhash-dev libzstd-dev zlib1g-dev libstb-dev
  xvfb x11-utils imagemagick sox
  libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxfixes-dev libxi-dev
  libxss-dev libxtst-dev libxkbcommon-dev libwayland-dev wayland-protocols
  libegl-dev libgles-dev libdecor-0-dev libdrm-dev libgbm-dev
  libasound2-dev libpulse-dev libudev-dev libdbus-1-dev
  mingw-w64 wine wine64
  libgsm1-dev
)
backport_packages=(mesa-vulkan-drivers directx-headers-dev)

# The machine's own Debian mirror, so no host name is written down here.
mirror_uri() {
  local uri
  uri=$(grep -hE '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null \
        | awk '{print $2}' | grep -v security | head -n 1 || true)
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1=="deb" && $0 !~ /security/ {for(i=2;i<=NF;i++) if ($i ~ /:\/\//) {print $i; exit}}' /etc/apt/sources.list)
  fi
  [ -n "$uri" ] || { echo "setup: cannot find the Debian mirror in the apt sources" >&2; exit 1; }
  echo "$uri"
}

missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed' || echo "$p"
  done
}

backports_ready() {
  dpkg --compare-versions "$(dpkg-query -W -f='${Version}' mesa-vulkan-drivers 2>/dev/null || echo 0)" ge 25 \
    && [ -z "$(missing_packages directx-headers-dev)" ]
}

install_system_packages() {
  local need
  need=$(missing_packages "${debian_packages[@]}")
  if [ -n "$need" ] || ! backports_ready; then
    local uri; uri=$(mirror_uri)
    if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list.d/; then
      as_root tee /etc/apt/sources.list.d/backports.sources >/dev/null <<SRC
Types: deb
URIs: $uri
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    fi
    as_root apt-get update -q
    if [ -n "$need" ]; then
      # shellcheck disable=SC2086
      DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -q --no-install-recommends $need
    fi
    if ! backports_ready; then
      DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -q --no-install-recommends \
        -t bookworm-backports "${backport_packages[@]}"
    fi
  fi
}

# Newer source packages come from later Debian suites through an apt configuration
# of our own, so the system's sources stay as they are.
private_apt() {
  local etc="$deps/apt/etc"
  mkdir -p "$etc/sources.list.d" "$deps/apt/lists/partial" "$deps/apt/cache/archives/partial"
  echo "-o Dir::Etc::sourcelist=$etc/sources.list -o Dir::Etc::sourceparts=$etc/sources.list.d -o Dir::State::Lists=$deps/apt/lists -o Dir::Cache=$deps/apt/cache"
}

fetch_source() { # name version -> directory of the unpacked source (from trixie or sid)
  local name=$1 version=$2 work="$deps/src"
  local dir="$work/$name-$version"
  if [ ! -d "$dir" ]; then
    local uri; uri=$(mirror_uri)
    local opts; opts=$(private_apt)
    cat > "$deps/apt/etc/sources.list" <<SRC
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri trixie main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri sid main
SRC
    if [ ! -f "$deps/apt/.updated" ]; then
      # shellcheck disable=SC2086
      apt-get $opts update -q >&2
      touch "$deps/apt/.updated"
    fi
    rm -rf "$work/dl-$name" && mkdir -p "$work/dl-$name"
    # shellcheck disable=SC2086
    (cd "$work/dl-$name" && apt-get $opts source --download-only -q "$name=$version" >&2)
    local dsc; dsc=$(ls "$work/dl-$name"/*.dsc | head -n 1)
    (cd "$work/dl-$name" && dpkg-source --no-check -x "$dsc" "$dir" >&2)
    rm -rf "$work/dl-$name"
  fi
  echo "$dir"
}

build_sdl3() {
  local stamp="$prefix/.sdl3-3.2.10"
  [ -f "$stamp" ] && return
  local src; src=$(fetch_source libsdl3 3.2.10+ds-1)
  cmake -S "$src" -B "$deps/build/sdl3" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF -DSDL_STATIC=OFF -DSDL_SHARED=ON
  cmake --build "$deps/build/sdl3"
  cmake --install "$deps/build/sdl3"
  touch "$stamp"
}

fetch_imgui() {
  local stamp="$prefix/.imgui-1.92.2b"
  [ -f "$stamp" ] && return
  local src; src=$(fetch_source imgui 1.92.2b+ds-1)
  rm -rf "$prefix/src/imgui" && mkdir -p "$prefix/src/imgui/backends"
  cp "$src"/*.h "$src"/*.cpp "$prefix/src/imgui/"
  cp "$src"/backends/imgui_impl_sdl3.* "$src"/backends/imgui_impl_vulkan.* \
     "$src"/backends/imgui_impl_sdlrenderer3.* "$prefix/src/imgui/backends/"
  touch "$stamp"
}

fetch_vma() {
  local stamp="$prefix/.vma-3.2.1"
  [ -f "$stamp" ] && return
  local src; src=$(fetch_source vulkan-memory-allocator 3.2.1+dfsg-1)
  mkdir -p "$prefix/include"
  cp "$src/include/vk_mem_alloc.h" "$prefix/include/"
  touch "$stamp"
}

install_system_packages
build_sdl3
fetch_imgui
fetch_vma
echo "setup: ready"
